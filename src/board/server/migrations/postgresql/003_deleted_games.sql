-- The places of the games deleted at a player's request: their challenge and place in the run
-- only, nothing of the player's, so that a later recording of the same run (which holds the
-- deleted game again) cannot count it a second time.
CREATE TABLE deleted_games (
    challenge_id TEXT NOT NULL,
    place INTEGER NOT NULL,
    PRIMARY KEY (challenge_id, place)
);
