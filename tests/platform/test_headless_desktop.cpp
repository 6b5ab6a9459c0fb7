/*
 * Drives a desktop that draws nothing and checks what it records, how posted work reaches the
 * dispatching thread, and how waits end. Other threads post boxes, tasks or wakes; the test's own
 * thread peeks, dispatches and waits, then reads back the log. The wake signal and the tick
 * counter are tested on their own too. The last tests switch to the built-in desktop with
 * SetDesktop(nullptr), which is shared by the whole process and stays set afterwards.
 */
#include "platform/TickCount.h"
#include "platform/WakeSignal.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// The tests address the label as 1008 and the progress bar as 1007, so these ids must match
// theirs.
const DialogTemplate kStatus{130, "Status", 300, 44, false, false,
    {{DialogControl::CenteredLabel, 1008, 7, 6, 286, 12, "Loading file ..."},
     {DialogControl::ProgressBar, 1007, 7, 22, 286, 15, ""}}};
}

TEST(HeadlessDesktop, RecordsWindowsTextsBarsAndBoxesInOrder)
{
    CHeadlessDesktop desktop;
    {
        // The window lives in an inner scope so that its destruction is logged before the box is
        // shown.
        auto w = desktop.CreateDialogWindow(kStatus, nullptr);
        EXPECT_EQ(w->GetItemText(1008), "Loading file ...");
        w->SetItemText(1008, "32 of 70 bytes transferred");
        w->SendItemMessage(1007, PBM_SETRANGE32, 0, 70);
        w->SendItemMessage(1007, PBM_DELTAPOS, 32, 0);
    }
    EXPECT_EQ(desktop.MessageBox("Start Drive Operation?", "", MB_YESNO), IDYES);
    // A bar entry holds the id, position, low and high limit: setting the range logs 0|0|70, and
    // moving by 32 logs 32|0|70. The label's first text comes from the template and makes no
    // entry.
    const std::vector<std::string> expected{
        "create|130", "text|1008|32 of 70 bytes transferred", "bar|1007|0|0|70", "bar|1007|32|0|70",
        "destroy|130", "box|Brisel|0x4|Start Drive Operation?"};
    EXPECT_EQ(desktop.Log(), expected);
}

TEST(HeadlessDesktop, BoxesFromOtherThreadsAreShownByTheDispatchingThread)
{
    CHeadlessDesktop desktop;
    // Joining first proves that posting returns without waiting for an answer, and that the box
    // stays queued until this thread dispatches.
    std::thread([&] { desktop.PostMessageBox("Port failed", "Application Error", MB_ICONERROR); }).join();
    EXPECT_TRUE(desktop.BoxTexts().empty());
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Other);
    EXPECT_TRUE(desktop.DispatchMessage());
    EXPECT_EQ(desktop.BoxTexts(), std::vector<std::string>{"Port failed"});
}

TEST(HeadlessDesktop, CloseIsSeenButNeverConsumedByDispatch)
{
    CHeadlessDesktop desktop;
    int ran = 0;
    desktop.PostClose();
    desktop.PostTask([&] { ++ran; });
    // The close is reported ahead of the waiting task. Dispatch still runs that task, then returns
    // false although the close is pending; only TakeClose removes it.
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);
    EXPECT_TRUE(desktop.DispatchMessage());
    EXPECT_FALSE(desktop.DispatchMessage());
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);
    EXPECT_TRUE(desktop.TakeClose());
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::None);
}

TEST(HeadlessDesktop, WaitEndsOnWakeFromAnotherThreadNotOnTimeout)
{
    CHeadlessDesktop desktop;
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desktop.Wake();
    });
    desktop.WaitMessage(10000);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HeadlessDesktop, WaitWithNothingPendingLastsItsLimit)
{
    CHeadlessDesktop desktop;
    desktop.PostClose();  // a pending close must not make the wait return early (no spinning)
    const std::uint32_t start = GetTickCount();
    desktop.WaitMessage(30);
    // One millisecond of slack allows for the tick counter's rounding.
    EXPECT_GE(GetTickCount() - start, 29u);
}

TEST(WakeSignal, ARaiseBeforeTheWaitEndsItAtOnceAndOnlyOnce)
{
    CWakeSignal signal;
    signal.Raise();
    signal.Raise();  // raises do not add up
    std::uint32_t start = GetTickCount();
    signal.Wait(10000);
    EXPECT_LT(GetTickCount() - start, 5000u);
    start = GetTickCount();
    // The first wait used up both raises, so this one has to run to its limit.
    signal.Wait(30);
    EXPECT_GE(GetTickCount() - start, 29u);
    EXPECT_FALSE(signal.Take());
    signal.Raise();
    EXPECT_TRUE(signal.Take());
    EXPECT_FALSE(signal.Take());
}

// A raise that lands while the waiter is on its way to sleep must still end the wait:
// each lost one would cost the whole ten seconds.
TEST(WakeSignal, RaisesRacingTheWaitAreNeverLost)
{
    CWakeSignal signal;
    std::atomic<int> round{0};
    constexpr int kRounds = 2000;
    std::thread raiser([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Holds raise i back until the main thread has opened round i + 1, so each round gets
            // exactly one raise.
            while (round.load() == i)
                std::this_thread::yield();
            // Spins 0 to 63 turns to move the raise across the moment the waiter falls asleep;
            // round index 70 spins 6 turns. The fence keeps the compiler from dropping the empty
            // loop.
            for (int spin = i % 64; spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            signal.Raise();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        round.store(i + 1);
        signal.Wait(10000);
    }
    raiser.join();
    // The limit is below a single ten-second timeout, so even one lost raise fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(HeadlessDesktop, ATaskPostedDuringTheWaitEndsIt)
{
    CHeadlessDesktop desktop;
    const auto start = std::chrono::steady_clock::now();
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desktop.PostTask([] {});
    });
    desktop.WaitMessage(10000);
    poster.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The wait returns because of the task but does not run it, so it is still there to dispatch.
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Other);
}

TEST(TickCount, WrapsInUnsignedArithmetic)
{
    // Puts the counter at 0xFFFFFFFA, six ticks before it wraps to 0. After a 20 ms sleep it reads
    // about 14, and 14 - 0xFFFFFFFA in 32 bits gives 20.
    SetTickCountOffset(0xFFFFFFFFu - GetTickCount() - 5);
    const std::uint32_t start = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint32_t now = GetTickCount();
    // The offset applies to the whole process, so it is cleared for the tests that follow.
    SetTickCountOffset(0);
    EXPECT_LT(now, start);  // the counter wrapped
    EXPECT_GE(now - start, 19u);
    EXPECT_LT(now - start, 5000u);
}

// What a program sees before it installs its desktop, or after it takes it away: a
// question nobody can see is never a Yes, on any thread.
TEST(BuiltInDesktop, AnswersNoToEveryQuestionAndOkToEveryOtherBox)
{
    SetDesktop(nullptr);
    const struct
    {
        UINT type;
        int answer;
    } cases[] = {
        {MB_YESNO, IDNO},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_YESNO | MB_ICONWARNING, IDNO},
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Desktop().MessageBox("Start Drive Operation?", "", c.type), c.answer);
        // Zero is neither IDNO nor IDOK, so an answer that was never stored cannot pass.
        int answer = 0;
        std::thread([&] { answer = Desktop().MessageBox("Start Drive Operation?", "", c.type); }).join();
        EXPECT_EQ(answer, c.answer);
    }
}

TEST(BuiltInDesktop, ItsStatusWindowsStillKeepTheirTexts)
{
    SetDesktop(nullptr);
    auto w = Desktop().CreateDialogWindow(kStatus, nullptr);
    EXPECT_EQ(w->GetItemText(1008), "Loading file ...");
    w->SetItemText(1008, "32 of 70 bytes transferred");
    EXPECT_EQ(w->GetItemText(1008), "32 of 70 bytes transferred");
    w->SendItemMessage(1007, PBM_SETRANGE32, 0, 70);
    // PBM_DELTAPOS returns the position before the move, hence 0 and not 32.
    EXPECT_EQ(w->SendItemMessage(1007, PBM_DELTAPOS, 32, 0), 0);
}
