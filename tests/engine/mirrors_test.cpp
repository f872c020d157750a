// Which mirror serves the next request: spreading, setting aside, coming back, and the addresses.
#include "engine/mirrors.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

const std::wstring kSource = L"http://a/game/v1/";

TEST(MirrorBoard, RequestsSpreadOverTheMirrorsThatAnswer) {
    MirrorBoard board;
    board.Reset({{kSource, {L"http://b/game/v1/", L"http://c/v1/"}}});
    EXPECT_EQ(board.Count(kSource), 3);
    EXPECT_EQ(board.Count(L"http://other/"), 1);
    EXPECT_EQ(board.Acquire(L"http://other/", 0), 0);  // a source without mirrors has only itself
    // Four connections: the least busy first, the lower number on a tie.
    EXPECT_EQ(board.Acquire(kSource, 0), 0);
    EXPECT_EQ(board.Acquire(kSource, 0), 1);
    EXPECT_EQ(board.Acquire(kSource, 0), 2);
    EXPECT_EQ(board.Acquire(kSource, 0), 0);
    board.Release(kSource, 1);
    EXPECT_EQ(board.Acquire(kSource, 0), 1);

    // Mirror 1 fails: set aside while others answer; its work goes to the others.
    EXPECT_TRUE(board.SetAside(kSource, 1, 1000));
    board.Release(kSource, 1);
    for (int i = 0; i < 6; ++i) EXPECT_NE(board.Acquire(kSource, 2000), 1);
    // After its time out it takes work again.
    EXPECT_EQ(board.Acquire(kSource, 1000 + MirrorBoard::kSetAsideMs), 1);
}

TEST(MirrorBoard, EveryMirrorSetAsideLeavesTheOneBackFirst) {
    MirrorBoard board;
    board.Reset({{kSource, {L"http://b/game/v1/"}}});
    EXPECT_TRUE(board.SetAside(kSource, 1, 100));
    EXPECT_FALSE(board.SetAside(kSource, 0, 200));  // nothing left that answers
    EXPECT_EQ(board.Acquire(kSource, 300), 1);
    EXPECT_FALSE(board.SetAside(kSource, 1, 400));
    EXPECT_EQ(board.Acquire(kSource, 500), 0);
    // Out-of-range numbers change nothing.
    EXPECT_FALSE(board.SetAside(kSource, 7, 500));
    board.Release(kSource, -1);
}

TEST(MirrorBoard, MirrorsThatServedBadBytesOfAFileAreAvoidedForIt) {
    MirrorBoard board;
    board.Reset({{kSource, {L"http://b/game/v1/", L"http://c/v1/"}}});
    const uint32_t avoid_0_and_1 = MirrorBoard::Bit(0) | MirrorBoard::Bit(1);
    // However busy mirror 2 is, the file's requests go there.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(board.Acquire(kSource, 0, avoid_0_and_1), 2);
    // Even while it is set aside for a failed connection: bad bytes weigh more than a pause.
    EXPECT_TRUE(board.SetAside(kSource, 2, 100));
    EXPECT_EQ(board.Acquire(kSource, 200, avoid_0_and_1), 2);
    // Other files are not concerned; mirror 2 is set aside for them.
    EXPECT_NE(board.Acquire(kSource, 200), 2);
    // Every mirror avoided: the usual rules (mirror 2 set aside, the least busy of 0 and 1).
    const uint32_t all = avoid_0_and_1 | MirrorBoard::Bit(2);
    EXPECT_EQ(board.Acquire(kSource, 200, all), 1);
    EXPECT_EQ(MirrorBoard::Bit(32), 0u);
    EXPECT_EQ(MirrorBoard::Bit(-1), 0u);
}

TEST(MirrorBoard, AddressesMoveOntoTheMirrorsBase) {
    MirrorBoard board;
    board.Reset({{kSource, {L"http://b/game/v1/", L"http://c/v1/"}}});
    const std::wstring url = kSource + L"data/big%20file.pak.lz?v=00ab12cd&r=5";
    EXPECT_EQ(board.Address(kSource, 0, url), url);
    EXPECT_EQ(board.Address(kSource, 1, url), L"http://b/game/v1/data/big%20file.pak.lz?v=00ab12cd&r=5");
    EXPECT_EQ(board.Address(kSource, 2, url), L"http://c/v1/data/big%20file.pak.lz?v=00ab12cd&r=5");
    EXPECT_EQ(board.Address(kSource, 3, url), url);
    EXPECT_EQ(board.Address(kSource, 1, L"http://elsewhere/x.lz"), L"http://elsewhere/x.lz");
    EXPECT_EQ(board.Address(L"http://other/", 1, url), url);
    // A new phase forgets the mirrors and their state.
    board.Reset({});
    EXPECT_EQ(board.Count(kSource), 1);
}

}  // namespace
}  // namespace qn
