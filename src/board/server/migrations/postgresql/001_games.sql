-- The submissions (the script and the starting file that re-verification replays) and the
-- games counted from them: a game counts once, by its challenge and its place in the run.
CREATE TABLE submissions (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    challenge_id TEXT NOT NULL,
    clock TEXT NOT NULL,
    script TEXT NOT NULL,
    start_file TEXT NOT NULL,
    engine_build TEXT NOT NULL,
    submitted_at BIGINT NOT NULL
);
CREATE TABLE games (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    submission_id BIGINT NOT NULL REFERENCES submissions (id),
    challenge_id TEXT NOT NULL,
    place INTEGER NOT NULL,
    level INTEGER NOT NULL,
    slot INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_sjis TEXT NOT NULL,
    strikes BIGINT NOT NULL,
    hits BIGINT NOT NULL,
    suspect INTEGER NOT NULL,
    hidden INTEGER NOT NULL,
    submitted_at BIGINT NOT NULL,
    UNIQUE (challenge_id, place)
);
-- the board's read walks this index in its order and stops at the limit
CREATE INDEX games_board ON games (level, hidden, hits DESC, strikes, submitted_at, id);
CREATE INDEX games_submission ON games (submission_id);
CREATE TABLE board_keys (
    fingerprint TEXT PRIMARY KEY,
    added_at BIGINT NOT NULL,
    retired_at BIGINT
);
