// What the page says to a player, one table a language, each with every key. The page's
// markup takes its English texts from here when the site is built (build_site.mjs fills
// index.html's {{...}}); language.js puts in the chosen language's at run time.

// a file's players and totals ({ players, strikes, hits }), or the text of a key
function summaryIn(table, v) {
  if (typeof v === 'string') return table[v];
  return table.fileSummary(v.players, v.strikes, v.hits);
}

function ordinal(n) {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return n + 'th';
  return n + (['th', 'st', 'nd', 'rd'][n % 10] || 'th');
}

export const en = {
  description: 'noknok: a whack-a-mole game for a 640 × 400, 16-colour screen',
  screen: 'the game\'s screen',
  nameLine: 'name',
  takeOver: 'Play here instead',
  helpButton: 'How to play',
  fullscreen: 'Full screen',
  fullscreenTitle: 'Full screen (Alt+Enter)',
  soundOn: 'Sound on',
  soundOff: 'Sound off',
  screenshot: 'Screen\u00ADshot',
  screenshotTitle: 'Screenshot (F12)',
  keypad: 'Keypad',
  keypadGroup: 'the game\'s keys',
  exportButton: 'Export',
  exportTitle: 'Save the player file, tapo.dat',
  importButton: 'Import',
  importTitle: 'Take a tapo.dat in place of this browser\'s',
  again: 'Play again',
  fonts: 'Fonts',
  close: 'Close',
  replaceTitle: 'Replace the player file?',
  replace: 'Replace',
  cancel: 'Cancel',
  help: `<h2 id="help-title-en">How to play</h2>
    <p>Moles pop up in the nine holes. Strike a hole with its digit key, laid out as on a
      numeric keypad (<kbd>7</kbd> <kbd>8</kbd> <kbd>9</kbd> top, <kbd>4</kbd> <kbd>5</kbd>
      <kbd>6</kbd>, <kbd>1</kbd> <kbd>2</kbd> <kbd>3</kbd> bottom), or click or tap it. A game
      is 50 moles.</p>
    <ul>
      <li>Any key leaves the title. <kbd>1</kbd>–<kbd>5</kbd> choose the level (5 is the
        fastest), <kbd>1</kbd>–<kbd>9</kbd> the player; <kbd>0</kbd> registers a new one: a
        slot <kbd>1</kbd>–<kbd>9</kbd>, the name, <kbd>Enter</kbd>. Then any key starts the
        game.</li>
      <li><kbd>q</kbd> ends the program at the title, the level choice and in a game; in the
        player list, the registration and the results it goes back or on.</li>
      <li>The player file, <code>tapo.dat</code>, is kept in this browser. <b>Export</b>
        saves it as a file; <b>Import</b> takes a <code>tapo.dat</code> (the desktop game's,
        or another browser's) in its place. One tab plays at a time.</li>
      <li>The browser keeps <kbd>Ctrl</kbd>+<kbd>N</kbd>, <kbd>Ctrl</kbd>+<kbd>T</kbd> and
        <kbd>Ctrl</kbd>+<kbd>W</kbd> for itself: in the name line <kbd>End</kbd> goes to the
        end as <kbd>Ctrl</kbd>+<kbd>N</kbd> would. <kbd>Alt</kbd>+<kbd>Enter</kbd> is full
        screen, <kbd>F12</kbd> a screenshot, <kbd>Ctrl</kbd>+<kbd>C</kbd> the break.</li>
      <li>On a touch screen the keypad has the game's keys; while a name is typed, a tap on
        the picture brings up the phone's keyboard.</li>
    </ul>`,
  couldNotStart: (why) => 'noknok could not start: ' + why,
  stopped: (why) => 'noknok stopped: ' + why,
  endingOther: 'Ending the game in the other tab…',
  otherInGame: 'A game is being played in the other tab: playing here ends it, and that ' +
      'game is not counted.',
  endOtherGame: 'End that game and play here',
  playedElsewhere: 'noknok is now played in another tab.',
  playedInOther: 'noknok is being played in another tab of this browser: two games at once ' +
      'would lose one.',
  storageUnreadable: 'The browser\'s storage cannot be read.',
  damagedFile: 'The player file kept in this browser is damaged, and was left as it is: ' +
      'Import a tapo.dat in its place, or clear this site\'s data in the browser\'s ' +
      'settings to start afresh.',
  noFileYet: 'There is no player file yet: it is written when a player is registered.',
  saved: (bytes) => `tapo.dat saved (${bytes} bytes).`,
  tooLarge: (name, size, limit) => `${name} was not taken: it is ${size} bytes, and a player ` +
      `file is at most 1 MiB (${limit} bytes).`,
  unreadable: (name) => `${name} could not be read.`,
  replacing: 'Replacing the player file…',
  noRoom: 'The browser has no room for the player file: it was left as it was.',
  refused: 'The browser\'s storage refused the player file: it was left as it was.',
  // the page for players: ended runs, checked imports, links that cannot harm, touch
  gameEnded: 'The game has ended',
  playWithout: 'Play without the link\'s parameters',
  keysCopy: 'This link\'s keys play on a copy of the player file: the stored players are ' +
      'not changed.',
  exportFirst: 'Export first',
  startAfresh: 'Start afresh',
  unreadableStored: 'The player file kept in this browser cannot be read by the game. ' +
      'Export it to keep what it holds, then start afresh (its players are removed).',
  notPlayerFile: (name, why, a, b) => `${name} was not taken: ${en[why](a, b)}. The player ` +
      'file kept in this browser is as it was.',
  tooLongFile: (size, limit) => `it is ${size} bytes, longer than any player file the game ` +
      `writes (${limit} bytes)`,
  badTotal: (level, slot) => `the totals of level ${level}, slot ${slot} are not whole ` +
      'numbers of 0 or more',
  hitsOverStrikes: (level, slot) => `level ${level}, slot ${slot} has more hits than strikes`,
  fileSummary: (players, strikes, hits) => players === 0 ?
      'no players' :
      `${players} player${players === 1 ? '' : 's'}, ${strikes} strikes and ${hits} hits in all`,
  // now and coming: a file's players and totals, or the key of why it cannot be read
  replaceWhat: (now, name, size, coming) => `The player file kept in this browser ` +
      `(${summaryIn(en, now)}) is replaced by ${name} (${size} bytes: ` +
      `${summaryIn(en, coming)}), and a new game starts. The game being played, here or in ` +
      'another tab, ends first.',
  holdQ: 'Hold q to end the game.',
  goOn: 'Tap or press a key to go on',
  // the switch to the other language, named in that language
  otherLanguage: '日本語',
  languageTitle: 'Show the page in Japanese',
  // the board
  boardButton: 'Board',
  boardTitle: 'Board',
  boardLevels: 'level',
  boardPeriods: 'period',
  boardWeek: 'This week',
  boardAll: 'All time',
  boardWeekTurns: 'Weeks turn on Monday 00:00 UTC.',
  boardName: 'Name',
  boardHits: 'Hits',
  boardStrikes: 'Strikes',
  boardRate: 'Rate',
  boardDate: 'Date',
  boardEmpty: 'No games here yet.',
  boardLoading: 'Loading…',
  boardUnreadable: 'The board cannot be read now.',
  boardSharing: 'Sharing games: on',
  boardNotSharing: 'Sharing games: off',
  boardLate: 'The board did not answer in time: this run is not ranked.',
  boardNoChallenge: 'The board gave no challenge: this run is not ranked.',
  boardBlocked: 'This site does not let the page reach that board: this run is not ranked.',
  boardKept: 'The board cannot be reached: the game is kept in this browser and sent later.',
  boardNotKept: 'The game could not be kept for the board.',
  boardCounted: (level, hits, rank) => `Level ${level} · ${hits} hits · ` +
      (rank === null ? 'kept for review' : `${ordinal(rank)} this week`),
  shareTitle: 'Share your games?',
  shareQuestion: 'Share this browser\'s games on this site\'s board, under the players\' names? ' +
      'Each game is sent with its keys and the player file it started from, kept there to check ' +
      'it again and never shown. The answer can be changed under Board.',
  shareQuestionAt: (host) => `Share this browser's games on the board at ${host}, under the ` +
      'players\' names? Each game is sent with its keys and the player file it started from, ' +
      'kept there to check it again and never shown. The answer can be changed under Board.',
  shareYes: 'Share',
  shareNo: 'Do not share',
  'boardError-bad-name': 'The board refused the player\'s name.',
  'boardError-too-soon': 'The board refused the game: it was played faster than the game plays.',
  'boardError-no-game': 'The board found no finished game in the run.',
  'boardError-bad-script': 'The board could not replay the run.',
  'boardError-challenge-expired': 'The run\'s challenge had expired: the game was not counted.',
  'boardError-bad-challenge': 'The board did not know the run\'s challenge.',
  'boardError-too-large': 'The run was too long to send to the board.',
  'boardError-bad-request': 'The board did not understand the page.',
  'boardError-other': 'The board refused the game.',
};

export const ja = {
  description: 'noknok: 640 × 400・16色の画面のモグラたたきゲーム',
  screen: 'ゲームの画面',
  nameLine: '名前',
  takeOver: 'ここで遊ぶ',
  helpButton: '遊び方',
  fullscreen: '全画面',
  fullscreenTitle: '全画面 (Alt+Enter)',
  soundOn: '音あり',
  soundOff: '音なし',
  screenshot: '画面保存',
  screenshotTitle: 'スクリーンショットを保存 (F12)',
  keypad: 'テンキー',
  keypadGroup: 'ゲームのキー',
  exportButton: '書き出し',
  exportTitle: 'プレイヤーファイル tapo.dat をファイルに保存',
  importButton: '読み込み',
  importTitle: 'tapo.dat を読み込んで、このブラウザのものと置き換える',
  again: 'もう一度',
  fonts: 'フォント',
  close: '閉じる',
  replaceTitle: 'プレイヤーファイルを置き換えますか？',
  replace: '置き換える',
  cancel: 'やめる',
  help: `<h2 id="help-title-ja">遊び方</h2>
    <p>9つの穴からモグラが顔を出します。テンキーと同じ並び（上の段が <kbd>7</kbd>
      <kbd>8</kbd> <kbd>9</kbd>、中が <kbd>4</kbd> <kbd>5</kbd> <kbd>6</kbd>、下が
      <kbd>1</kbd> <kbd>2</kbd> <kbd>3</kbd>）の数字キーで叩くか、穴をクリック・タップします。
      1ゲームはモグラ50匹です。</p>
    <ul>
      <li>タイトルで何かキーを押し、<kbd>1</kbd>〜<kbd>5</kbd> でレベル（5がいちばん速い）、
        <kbd>1</kbd>〜<kbd>9</kbd> でプレイヤーを選びます。<kbd>0</kbd> で新しいプレイヤーを登録：
        番号 <kbd>1</kbd>〜<kbd>9</kbd>、名前、<kbd>Enter</kbd>。何かキーでゲームが始まります。</li>
      <li><kbd>q</kbd> はタイトル・レベル選択・ゲーム中では終了、プレイヤー一覧・登録・結果では
        前に戻るか先へ進みます。</li>
      <li>プレイヤーファイル <code>tapo.dat</code> はこのブラウザに保存されます。<b>書き出し</b>
        でファイルとして保存、<b>読み込み</b> でデスクトップ版や他のブラウザの <code>tapo.dat</code>
        と置き換えます。遊べるのは一度に一つのタブだけです。</li>
      <li><kbd>Ctrl</kbd>+<kbd>N</kbd>・<kbd>Ctrl</kbd>+<kbd>T</kbd>・<kbd>Ctrl</kbd>+<kbd>W</kbd>
        はブラウザが使います。名前の入力では <kbd>Ctrl</kbd>+<kbd>N</kbd> の代わりに
        <kbd>End</kbd> で行末へ。全画面は <kbd>Alt</kbd>+<kbd>Enter</kbd>、スクリーンショットは
        <kbd>F12</kbd>、中断は <kbd>Ctrl</kbd>+<kbd>C</kbd>。</li>
      <li>タッチ画面ではテンキーでゲームのキーを押せます。名前の入力中は画面をタップすると
        キーボードが出ます。</li>
    </ul>`,
  couldNotStart: (why) => 'noknok を起動できませんでした: ' + why,
  stopped: (why) => 'noknok が止まりました: ' + why,
  endingOther: '他のタブのゲームを終えています…',
  otherInGame: '他のタブでゲーム中です。ここで遊ぶとそのゲームは終わり、記録されません。',
  endOtherGame: 'そのゲームを終えてここで遊ぶ',
  playedElsewhere: '他のタブで遊んでいます。',
  playedInOther: 'このブラウザの他のタブで遊んでいます。二つ同時に遊ぶと、一方の記録が失われます。',
  storageUnreadable: 'ブラウザの保存領域が読めません。',
  damagedFile: 'このブラウザのプレイヤーファイルが壊れています（そのままにしてあります）。' +
      '「読み込み」で tapo.dat と置き換えるか、ブラウザの設定でこのサイトのデータを消去して' +
      '新しく始めてください。',
  noFileYet: 'プレイヤーファイルはまだありません（プレイヤーを登録すると作られます）。',
  saved: (bytes) => `tapo.dat を保存しました（${bytes} バイト）。`,
  tooLarge: (name, size, limit) => `${name} は読み込みませんでした：${size} バイトあり、` +
      `プレイヤーファイルは 1 MiB（${limit} バイト）までです。`,
  unreadable: (name) => `${name} を読めませんでした。`,
  replacing: 'プレイヤーファイルを置き換えています…',
  noRoom: 'ブラウザの保存領域が足りないため、プレイヤーファイルはそのままです。',
  refused: 'ブラウザがプレイヤーファイルの保存を拒んだため、そのままです。',
  // the page for players: ended runs, checked imports, links that cannot harm, touch
  gameEnded: 'ゲームを終了しました',
  playWithout: 'リンクの指定なしで遊ぶ',
  keysCopy: 'このリンクのキーはプレイヤーファイルの写しで遊びます' +
      '（保存されたプレイヤーは変わりません）。',
  exportFirst: '先に書き出す',
  startAfresh: '新しく始める',
  unreadableStored: 'このブラウザのプレイヤーファイルはゲームで読めません。' +
      '書き出して中身を残してから、新しく始めてください（プレイヤーは消えます）。',
  notPlayerFile: (name, why, a, b) =>
      `${name} は読み込みませんでした：${ja[why](a, b)}。保存されたファイルはそのままです。`,
  tooLongFile: (size, limit) => `${size} バイトで、ゲームが書くファイル（${limit} バイト）より長い`,
  badTotal: (level, slot) => `レベル ${level} の ${slot} 番の合計が 0 以上の整数でない`,
  hitsOverStrikes: (level, slot) => `レベル ${level} の ${slot} 番は当たりが叩いた数より多い`,
  fileSummary: (players, strikes, hits) => players === 0 ?
      'プレイヤーなし' :
      `プレイヤー ${players} 人、合計 ${strikes} 回叩いて ${hits} 回当たり`,
  replaceWhat: (now, name, size, coming) => `このブラウザのプレイヤーファイル` +
      `（${summaryIn(ja, now)}）を ${name}（${size} バイト：` +
      `${summaryIn(ja, coming)}）に置き換えて、新しく始めます。遊んでいるゲームは、` +
      'ここでも他のタブでも先に終わります。',
  holdQ: 'q を長押しするとゲームを終了します。',
  goOn: 'タップするかキーを押すと続きます',
  otherLanguage: 'English',
  languageTitle: 'ページを英語で表示',
  // the board
  boardButton: '順位表',
  boardTitle: 'ランキング',
  boardLevels: 'レベル',
  boardPeriods: '期間',
  boardWeek: '今週',
  boardAll: '全期間',
  boardWeekTurns: '週は月曜 00:00 UTC に替わります。',
  boardName: '名前',
  boardHits: '当たり',
  boardStrikes: '叩いた数',
  boardRate: '命中率',
  boardDate: '日付',
  boardEmpty: 'まだゲームがありません。',
  boardLoading: '読み込み中…',
  boardUnreadable: 'ランキングを今は読めません。',
  boardSharing: '共有: オン',
  boardNotSharing: '共有: オフ',
  boardLate: 'ランキングの応答が間に合わず、このゲームはランキング外です。',
  boardNoChallenge: 'ランキングから開始の合図が得られず、このゲームはランキング外です。',
  boardBlocked: 'このサイトからはそのランキングに接続できないため、このゲームはランキング外です。',
  boardKept: 'ランキングにつながりません。ゲームはこのブラウザに保存し、後で送ります。',
  boardNotKept: 'ゲームをランキング用に保存できませんでした。',
  boardCounted: (level, hits, rank) =>
      `レベル${level} · 当たり ${hits} · ` + (rank === null ? '確認待ち' : `今週${rank}位`),
  shareTitle: 'ゲームを共有しますか？',
  shareQuestion:
      'このブラウザのゲームを、プレイヤーの名前でこのサイトのランキングに共有しますか？' +
      'ゲームはキー操作と開始時のプレイヤーファイルとともに送られ、検証のために保存されます（公開はされません）。' +
      '答えは「順位表」で変えられます。',
  shareQuestionAt: (host) => `このブラウザのゲームを、プレイヤーの名前で ${host} のランキングに` +
      '共有しますか？ゲームはキー操作と開始時のプレイヤーファイルとともに送られ、検証のために' +
      '保存されます（公開はされません）。答えは「順位表」で変えられます。',
  shareYes: '共有する',
  shareNo: '共有しない',
  'boardError-bad-name': 'プレイヤーの名前が受け付けられませんでした。',
  'boardError-too-soon': 'ゲームの速さが合わず、受け付けられませんでした。',
  'boardError-no-game': '終わったゲームが見つかりませんでした。',
  'boardError-bad-script': 'ゲームを再現できませんでした。',
  'boardError-challenge-expired': '開始の合図の期限が切れ、ゲームは数えられませんでした。',
  'boardError-bad-challenge': '開始の合図が認められませんでした。',
  'boardError-too-large': 'ゲームが長すぎて送れませんでした。',
  'boardError-bad-request': 'ランキングがページの送信を受け付けませんでした。',
  'boardError-other': 'ゲームが受け付けられませんでした。',
};
