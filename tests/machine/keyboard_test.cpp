/*
 * Checks the two sources a Keyboard can read from: the bounded queue filled by post(), and the
 * list of items that useScript() puts in its place. A test builds its own Keyboard, feeds it and
 * reads it back with take(), where an empty string means that no key was there. With a script,
 * take() throws ProgramEnd once the items are used up, so those tests finish through
 * endReasonOfTake, which turns the exception into a value to compare.
 */
#include "machine/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/failure.h"

namespace machine {
namespace {

// If take() returns normally, the test is marked failed here, and the EndReason::failure given
// back also differs from the EndReason::script its callers expect.
EndReason endReasonOfTake(Keyboard& keyboard, bool skipWaits = false) {
    try {
        keyboard.take(skipWaits);
    } catch (const ProgramEnd& end) {
        return end.reason;
    }
    ADD_FAILURE() << "take() went on past the end of the script";
    return EndReason::failure;
}

TEST(KeyboardTest, EmptyQueueGivesEmptyText) {
    Keyboard keyboard;
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(true), "");
}

TEST(KeyboardTest, KeysComeOutOldestFirst) {
    Keyboard keyboard;
    EXPECT_TRUE(keyboard.post("7"));
    // Both bytes are posted as one string, so they are one key and come back from a single take().
    EXPECT_TRUE(keyboard.post("\x82\xA0"));
    EXPECT_TRUE(keyboard.post("q"));
    EXPECT_EQ(keyboard.take(), "7");
    EXPECT_EQ(keyboard.take(), "\x82\xA0");
    EXPECT_EQ(keyboard.take(), "q");
    EXPECT_EQ(keyboard.take(), "");
}

TEST(KeyboardTest, FullQueueRefusesKeysButKeepsAllItHolds) {
    Keyboard keyboard;
    // Changing digits make a lost or swapped key visible: with room for 16, the queue holds 0 to 9
    // and then 0 to 5.
    for (std::size_t i = 0; i < Keyboard::kCapacity; ++i) {
        ASSERT_TRUE(keyboard.post(std::to_string(i % 10))) << "key " << i;
    }
    EXPECT_FALSE(keyboard.post("x"));
    EXPECT_EQ(keyboard.queued(), Keyboard::kCapacity);
    EXPECT_EQ(keyboard.take(), "0");
    EXPECT_TRUE(keyboard.post("y"));  // room again after one read
    for (std::size_t i = 1; i < Keyboard::kCapacity; ++i) {
        ASSERT_EQ(keyboard.take(), std::to_string(i % 10)) << "key " << i;
    }
    EXPECT_EQ(keyboard.take(), "y");
}

TEST(KeyboardTest, TheQueueHoldsSixteenKeys) {
    Keyboard keyboard;
    int taken = 0;
    // post() returns a bool, so the sum counts the accepted keys. The literal 16 below pins the
    // size itself, which tests written with kCapacity would not notice changing.
    for (int i = 0; i < 100; ++i) taken += keyboard.post(std::to_string(i % 9 + 1));
    EXPECT_EQ(taken, 16);
    EXPECT_EQ(keyboard.queued(), 16u);
}

// The break and q, the ways out, go in at a full queue and keep their order behind the keys
// already there, up to as many again as the queue's room.
TEST(KeyboardTest, BreakAndQGoInAtAFullQueue) {
    Keyboard keyboard;
    for (std::size_t i = 0; i < Keyboard::kCapacity; ++i) ASSERT_TRUE(keyboard.post("5"));
    EXPECT_FALSE(keyboard.post("7"));
    EXPECT_FALSE(keyboard.post("Q"));
    EXPECT_TRUE(keyboard.post("q"));
    EXPECT_TRUE(keyboard.post("\x03"));
    EXPECT_FALSE(keyboard.post("7"));  // still no room for anything else
    // The "q" and the break above took two of the extra places, so 14 more fill them: 16 + 16 = 32
    // keys held, and then even these two are refused.
    for (std::size_t i = 2; i < Keyboard::kCapacity; ++i) ASSERT_TRUE(keyboard.post("q"));
    EXPECT_FALSE(keyboard.post("q"));
    EXPECT_FALSE(keyboard.post("\x03"));
    for (std::size_t i = 0; i < Keyboard::kCapacity; ++i) ASSERT_EQ(keyboard.take(), "5");
    EXPECT_EQ(keyboard.take(), "q");
    EXPECT_EQ(keyboard.take(), "\x03");
    // 18 of the 32 keys have been read, which leaves 14.
    EXPECT_EQ(keyboard.queued(), Keyboard::kCapacity - 2);
}

TEST(KeyboardTest, EmptyTextIsNoKey) {
    Keyboard keyboard;
    EXPECT_FALSE(keyboard.post(""));
    EXPECT_EQ(keyboard.queued(), 0u);
}

TEST(KeyboardTest, DiscardQueuedDropsWaitingKeys) {
    Keyboard keyboard;
    keyboard.post("a");
    keyboard.post("b");
    keyboard.discardQueued();
    EXPECT_EQ(keyboard.take(), "");
    keyboard.post("c");
    EXPECT_EQ(keyboard.take(), "c");
}

KeyScript script(std::vector<ScriptItem> items) {
    return KeyScript{std::nullopt, std::move(items)};
}

TEST(KeyboardTest, ScriptGivesItsItemsThenEnds) {
    Keyboard keyboard;
    // An item is a key's text, or an empty text with a number of empty reads. {"", 2} gives two of
    // them, so "q" is the fourth read and the fifth ends the script.
    keyboard.useScript(script({{"1", 0}, {"", 2}, {"", 0}, {"q", 0}}));
    EXPECT_TRUE(keyboard.scripted());
    EXPECT_EQ(keyboard.take(), "1");
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(), "q");  // {wait 0} is no read at all
    EXPECT_EQ(endReasonOfTake(keyboard), EndReason::script);
}

// A script replaces the queue: its keys are not held to the queue's room.
TEST(KeyboardTest, AScriptGivesEveryKeyWhateverTheQueuesRoom) {
    Keyboard keyboard;
    keyboard.useScript(script(std::vector<ScriptItem>(100, ScriptItem{"5", 0})));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(keyboard.take(), "5") << i;
    EXPECT_EQ(endReasonOfTake(keyboard), EndReason::script);
}

TEST(KeyboardTest, WaitingReadsPassOverScriptedWaits) {
    Keyboard keyboard;
    keyboard.useScript(script({{"", 3}, {"a", 0}, {"", 1}, {"b", 0}, {"", 5}}));
    EXPECT_EQ(keyboard.take(), "");  // one of the three waits used by a poll
    EXPECT_EQ(keyboard.take(true), "a");
    EXPECT_EQ(keyboard.take(true), "b");
    // The five waits left at the end are passed over too, so this read ends the script at once.
    EXPECT_EQ(endReasonOfTake(keyboard, true), EndReason::script);
}

TEST(KeyboardTest, WaitsAtTheEndAreReadBeforeTheScriptEnds) {
    Keyboard keyboard;
    keyboard.useScript(script({{"", 2}}));
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(keyboard.take(), "");
    EXPECT_EQ(endReasonOfTake(keyboard), EndReason::script);
}

TEST(KeyboardTest, TypedKeysDoNotReachAScriptedGame) {
    Keyboard keyboard;
    // One key is posted before the script is set and one after it, and neither may show up in the
    // reads.
    keyboard.post("x");
    keyboard.useScript(script({{"1", 0}}));
    keyboard.post("y");
    keyboard.discardQueued();  // a break leaves the script's keys in place
    EXPECT_EQ(keyboard.take(), "1");
    EXPECT_EQ(endReasonOfTake(keyboard), EndReason::script);
}

}  // namespace
}  // namespace machine
