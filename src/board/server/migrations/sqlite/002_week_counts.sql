-- The visible games of each week at each level, hits and strikes, counted: a game's rank this
-- week adds up these rows and counts only the games of its own score, however many games the
-- week holds. Kept in the transaction that stores, hides, unhides or deletes a game; the week
-- starts on Monday 00:00 UTC, as the board's.
CREATE TABLE week_counts (
    level INTEGER NOT NULL,
    week_start BIGINT NOT NULL,
    hits BIGINT NOT NULL,
    strikes BIGINT NOT NULL,
    games BIGINT NOT NULL,
    PRIMARY KEY (level, week_start, hits, strikes)
);
-- 1970-01-01, day 0, was a Thursday: day d is (d + 3) % 7 days after its Monday
INSERT INTO week_counts (level, week_start, hits, strikes, games)
SELECT level, week_start, hits, strikes, COUNT(*)
FROM (SELECT level, (submitted_at / 86400 - (submitted_at / 86400 + 3) % 7) * 86400 AS week_start,
             hits, strikes
      FROM games WHERE hidden = 0) AS visible
GROUP BY level, week_start, hits, strikes;
