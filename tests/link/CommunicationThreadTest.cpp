#include "link/CommunicationThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "link/LinkLock.h"
#include "sim/FramedDevice.h"
#include "tests/support/LinkTestSupport.h"
#include "tests/support/VirtualClockScope.h"

using namespace linktest;
using sim::Bus;
using sim::FramedDevice;

namespace {

constexpr uint16_t kProduct = 7;
constexpr int32_t kSerialValue = 4711;
constexpr long kGenerous = 5000;  // upper bound of every wait; passing tests finish far sooner

bool LinkActive() {
    LinkLockGuard lock(g_linkLock);
    return g_linkActive;
}

// Collects what a callback-form link hands over, and on which thread.
struct CallbackLog {
    std::mutex mutex;
    std::vector<Bytes> payloads;
    std::thread::id thread;

    static int Receive(void* context, const uint8_t* data, uint32_t n) {
        auto* self = static_cast<CallbackLog*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->payloads.emplace_back(data, data + n);
        self->thread = std::this_thread::get_id();
        return -1;
    }
    std::vector<Bytes> Payloads() {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads;
    }
};

// Stands in for the flash burner.
struct SinkLog : BootFrameSink {
    std::mutex mutex;
    std::vector<Bytes> payloads;
    void MatchResponse(const uint8_t* payload, uint32_t n) override {
        std::lock_guard<std::mutex> lock(mutex);
        payloads.emplace_back(payload, payload + n);
    }
    std::vector<Bytes> Payloads() {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads;
    }
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bus::Instance().Reset();
        device = std::make_shared<FramedDevice>(DEVICE_VENDOR_ID, kProduct, L"00004711", L"Warden Pro");
        record = MakeRecord(kProduct, L"00004711", kSerialValue);
    }

    void TearDown() override {
        Stop();
        PumpFor(0);  // frees payload copies still queued for the recorder
        Bus::Instance().Reset();
        EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
    }

    void Start(CommunicationThread* created) {
        link = created;
        ASSERT_EQ(link->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(link->Run(), wxTHREAD_NO_ERROR);
    }
    void StartOwnerLink(ChecksumMode mode = PayloadSum) {
        Start(new CommunicationThread(&owner, &queue, record, mode));
    }
    void Stop() {
        CommunicationThread::StopThread(link);
        link = nullptr;
    }

    bool WaitConnected(int count = 1) {
        return PumpUntil([&] { return owner.Count(EVT_LINK_CONNECTED) >= count; }, kGenerous);
    }

    // Acknowledged send as the device objects do it.
    int SendWithAck(const Bytes& payload) {
        link->ResetAck();
        PostPayload(queue, payload);
        return link->WaitAck();
    }

    // The device sends the first of the two reports of a 100-byte frame;
    // true once the link has read it.
    bool SendFirstReportOfALongFrame() {
        const Bytes big(100, 0x33);
        std::unique_ptr<uint8_t[]> frame(EncodeFrame(big.data(), 100, PayloadSum));
        device->SendReport(frame.get(), kReportDataSize);
        return PumpUntil([&] { return device->UnreadReports() == 0; }, kGenerous);
    }
    // A short frame from the device reaches the owner as it was sent.
    void ExpectTheNextFrameWhole() {
        const Bytes record0{0x00, 'Q', 'F', 0x00};
        device->SendFrame(record0, PayloadSum);
        ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_FRAME) >= 1; }, kGenerous));
        EXPECT_EQ(owner.Of(EVT_LINK_FRAME)[0].payload, record0);
    }

    std::vector<Bytes> ReceivedPayloads() const {
        std::vector<Bytes> out;
        for (auto& f : device->ReceivedFrames()) out.push_back(f.payload);
        return out;
    }

    std::shared_ptr<FramedDevice> device;
    DeviceRecord record{};
    LinkQueue queue;
    EventRecorder owner;
    CommunicationThread* link = nullptr;
};

TEST_F(LinkTest, OpensLateOnceTheDeviceAppearsAfterTheSettleDelay) {
    StartOwnerLink();
    PumpFor(300);
    EXPECT_TRUE(owner.records.empty());  // absent device: no events
    EXPECT_FALSE(link->IsLinkOpen());
    EXPECT_TRUE(LinkActive());

    const auto plugged = Clock::now();
    Bus::Instance().Plug(device);
    ASSERT_TRUE(WaitConnected());
    EXPECT_GE(MillisecondsSince(plugged), 700);  // the settle delay follows the open
    EXPECT_TRUE(link->IsLinkOpen());

    PumpFor(200);
    ASSERT_EQ(owner.records.size(), 1u);
    EXPECT_EQ(owner.records[0].id, kSerialValue);
    EXPECT_EQ(owner.records[0].value, 0);
    EXPECT_EQ(owner.records[0].thread, std::this_thread::get_id());  // posted, handled here

    // One acknowledged command: one frame, freed by the acknowledgement.
    EXPECT_EQ(SendWithAck({0x0D}), 0);
    EXPECT_EQ(SendWithAck({0x03, 0x05}), 0);
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{{0x0D}, {0x03, 0x05}}));
    EXPECT_EQ(device->ReceivedFrames()[0].mode, PayloadSum);

    Stop();
    EXPECT_FALSE(LinkActive());
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
}

TEST_F(LinkTest, UnplugAndReplugGiveExactlyOneDisconnectAndOneConnect) {
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    Bus::Instance().Unplug(device);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_DISCONNECTED) == 1; }, kGenerous));
    EXPECT_FALSE(link->IsLinkOpen());
    // Posted while the device is away: kept and sent after the next open.
    PostPayload(queue, {0x0E});
    PumpFor(300);
    EXPECT_EQ(owner.Count(EVT_LINK_DISCONNECTED), 1);
    EXPECT_EQ(owner.Count(EVT_LINK_CONNECTED), 1);
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);

    Bus::Instance().Plug(device);
    ASSERT_TRUE(WaitConnected(2));
    ASSERT_TRUE(device->WaitForFrames(1, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{{0x0E}}));
    PumpFor(200);
    ASSERT_EQ(owner.records.size(), 3u);
    EXPECT_EQ(owner.records[0].type, EVT_LINK_CONNECTED);
    EXPECT_EQ(owner.records[1].type, EVT_LINK_DISCONNECTED);
    EXPECT_EQ(owner.records[1].id, kSerialValue);
    EXPECT_EQ(owner.records[2].type, EVT_LINK_CONNECTED);
    // The link's read handle and its write handle, nothing left of the first
    // connection.
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 2);
}

// Also: immediate sends bypass the pending frame, and stopping frees frames
// still waiting.
TEST_F(LinkTest, UnacknowledgedHeadIsResentEveryTwoSecondsOrMoreAndHoldsBackTheRest) {
    device->SetAckPolicy({/*withhold=*/true, 1, 1});
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    const Bytes first{0x03, 0x05}, second{0x03, 0x06}, now{0xFC};
    PostPayload(queue, first);
    PostPayload(queue, second);
    ASSERT_TRUE(device->WaitForFrames(1, kGenerous));
    EXPECT_EQ(link->SendFrameNow(now.data(), 1), 1);  // not queued: goes out at once
    // The head again and again, never the frame behind it, each copy more
    // than 2 s (`time` counts whole seconds) after the one before.
    ASSERT_TRUE(device->WaitForFrames(4, 2 * kGenerous));  // two resends: up to about 6 s
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{first, now, first, first}));
    const auto frames = device->ReceivedFrames();
    const auto since = [&](size_t later, size_t earlier) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(frames[later].at - frames[earlier].at).count();
    };
    EXPECT_GE(since(2, 0), 1950);
    EXPECT_GE(since(3, 2), 1950);

    // A late acknowledgement frees the head; the next frame follows.
    device->SendFrame({0xFF}, PayloadSum);
    ASSERT_TRUE(device->WaitForFrames(5, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{first, now, first, first, second}));

    // Several frames pending and queued at the stop: all freed (see the
    // AddressSanitizer build), the handle closed.
    for (uint8_t i = 0; i < 5; ++i) PostPayload(queue, {0x03, i});
    Stop();
    EXPECT_FALSE(LinkActive());
    EXPECT_EQ(Bus::Instance().OpenHandleCount(), 0);
}

TEST_F(LinkTest, DuplicateAcknowledgementDoesNotDropTheFrameBehind) {
    device->SetAckPolicy({false, 1, /*repeat=*/2});
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    // Two reports each, so the second acknowledgement arrives while the next
    // frame is only half written.
    Bytes a(100), b(100);
    for (size_t i = 0; i < 100; ++i) {
        a[i] = static_cast<uint8_t>(i);
        b[i] = static_cast<uint8_t>(200 - i);
    }
    PostPayload(queue, a);
    PostPayload(queue, b);
    PostPayload(queue, {0x0D});
    ASSERT_TRUE(device->WaitForFrames(3, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{a, b, {0x0D}}));
}

TEST_F(LinkTest, FramesReachTheOwnerAsPostedEvents) {
    device->SetAckPolicy({/*withhold=*/true, 1, 1});
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    Bytes record0{0x00, 'Q', 'F', 0x00};
    Bytes big(100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 3);
    device->SendFrame(record0, PayloadSum);
    device->SendFrame({0x01, 0x02}, PayloadSum, {/*corruptChecksum=*/true, 0});
    device->SendFrame(big, PayloadSum, {false, /*continuationDelayMs=*/50});
    device->SendFrame({0xFF}, PayloadSum);  // acknowledgement: nothing posted
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_FRAME) >= 2; }, kGenerous));

    // A full-sum frame on a link without burner stands for the acknowledgement
    // of the head frame and is posted as a boot frame.
    const Bytes first{0x03, 0x07}, second{0x03, 0x08}, reply{'_', 'O', 'K', '_'};
    link->ResetAck();
    PostPayload(queue, first);
    PostPayload(queue, second);
    ASSERT_TRUE(device->WaitForFrames(1, kGenerous));
    device->SendFrame(reply, FullSum);
    EXPECT_EQ(link->WaitAck(), 0);
    ASSERT_TRUE(device->WaitForFrames(2, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{first, second}));  // the head was freed, not resent
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_BOOT_FRAME) == 1; }, kGenerous));

    PumpFor(100);
    const auto frames = owner.Of(EVT_LINK_FRAME);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, record0);
    EXPECT_EQ(frames[0].value, 4);
    EXPECT_EQ(frames[1].payload, big);
    EXPECT_EQ(frames[1].value, 100);
    const auto boot = owner.Of(EVT_LINK_BOOT_FRAME);
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot[0].payload, reply);
    EXPECT_EQ(boot[0].value, 4);
    for (const auto& r : owner.records) {
        EXPECT_EQ(r.id, kSerialValue);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
}

TEST_F(LinkTest, CallbackFormHandsFramesToTheCallback) {
    Bus::Instance().Plug(device);
    CallbackLog log;
    Start(new CommunicationThread(&CallbackLog::Receive, &log, &queue, record, PayloadSum));
    ASSERT_TRUE(PumpUntil([&] { return link->IsLinkOpen(); }, kGenerous));

    EXPECT_EQ(SendWithAck({0x0D}), 0);  // the acknowledgement is not handed over
    device->SendFrame({0x00, 'Q', 'F'}, PayloadSum);
    device->SendFrame({'_', 'N', 'L', '_'}, FullSum);
    ASSERT_TRUE(PumpUntil([&] { return log.Payloads().size() >= 2; }, kGenerous));
    EXPECT_EQ(log.Payloads(), (std::vector<Bytes>{{0x00, 'Q', 'F'}, {'_', 'N', 'L', '_'}}));
    EXPECT_NE(log.thread, std::this_thread::get_id());  // the link's own thread
}

TEST_F(LinkTest, BurnerLinkHandsFullSumFramesOnlyToTheBurner) {
    device->SetAckPolicy({/*withhold=*/true, 1, 1});
    Bus::Instance().Plug(device);
    SinkLog burner;
    Start(new CommunicationThread(&burner, &owner, &queue, record, FullSum));
    ASSERT_TRUE(WaitConnected());

    const Bytes hello{0xFC, 0x46, 0x57, 0x5F};
    EXPECT_EQ(link->SendFrameNow(hello.data(), 4), 1);
    ASSERT_TRUE(device->WaitForFrames(1, kGenerous));
    EXPECT_EQ(device->ReceivedFrames()[0].payload, hello);
    EXPECT_EQ(device->ReceivedFrames()[0].mode, FullSum);

    link->ResetAck();
    device->SendFrame({'_', 'M', 'R', 'Q', '0', '3'}, FullSum);
    device->SendFrame({0x00, 0x01}, PayloadSum);  // still an ordinary frame for the owner
    EXPECT_EQ(link->WaitAck(), -1);               // the burner's reply is no acknowledgement
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_FRAME) == 1; }, kGenerous));
    EXPECT_EQ(burner.Payloads(), (std::vector<Bytes>{{'_', 'M', 'R', 'Q', '0', '3'}}));
    EXPECT_EQ(owner.Count(EVT_LINK_BOOT_FRAME), 0);
    EXPECT_EQ(owner.Of(EVT_LINK_FRAME)[0].payload, (Bytes{0x00, 0x01}));
}

TEST_F(LinkTest, ImmediateSendNeedsAnOpenDeviceAndAFramablePayload) {
    StartOwnerLink();
    const Bytes payload{0x0D};
    EXPECT_EQ(link->SendFrameNow(payload.data(), 1), 1);  // device absent: nothing written
    const Bytes tooLong(256, 0x11);
    EXPECT_EQ(link->SendFrameNow(tooLong.data(), 256), 0);

    Bus::Instance().Plug(device);
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(device->ReportsWritten(), 0u);
    // Unframable queue entries are dropped rather than sent truncated.
    PostPayload(queue, tooLong);
    EXPECT_EQ(SendWithAck({0x0E}), 0);
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{{0x0E}}));
}

// ---- senders that give up ---------------------------------------------------------

// Settings writes of record 5 never reach the device; record 7 ones do.
const Bytes kLostPrefix{0x01, 0x05};
const Bytes kLostWrite{0x01, 0x05, 0x11};
constexpr uint32_t kGivenUp = 7;

TEST_F(LinkTest, AbandonedFramesGiveWayToTheFramesBehind) {
    device->SetLostPrefix(kLostPrefix);
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    // The sender's copies are mixed with frames of other senders and with
    // untracked ones, which must all survive in order.
    const Bytes untracked{0x03, 0x09}, other{0x01, 0x07, 0x22}, later{0x01, 0x07, 0x33};
    PostPayload(queue, kLostWrite, kGivenUp);
    PostPayload(queue, kLostWrite, kGivenUp);
    PostPayload(queue, untracked);
    PostPayload(queue, other, 9);
    ASSERT_TRUE(PumpUntil([&] { return device->LostFrames().size() == 1; }, kGenerous));
    // The last copy is likely still queued when the sender gives up.
    PostPayload(queue, kLostWrite, kGivenUp);
    link->ResetAck();
    link->AbandonFrames(kGivenUp);
    // The next sender's one-second wait is enough: the frame behind goes out
    // at once rather than when the given-up head would have been resent.
    EXPECT_EQ(link->WaitAck(), 0);
    PostPayload(queue, later, 8);

    ASSERT_TRUE(device->WaitForFrames(3, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), (std::vector<Bytes>{untracked, other, later}));
    // Only the head copy was ever written, before the abandonment.
    EXPECT_EQ(device->LostFrames(), std::vector<Bytes>{kLostWrite});
}

TEST_F(LinkTest, AbandonmentWhileUnpluggedHoldsAfterTheReconnection) {
    device->SetLostPrefix(kLostPrefix);
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());
    PostPayload(queue, kLostWrite, kGivenUp);
    ASSERT_TRUE(PumpUntil([&] { return device->LostFrames().size() == 1; }, kGenerous));

    Bus::Instance().Unplug(device);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_DISCONNECTED) == 1; }, kGenerous));
    const Bytes other{0x01, 0x07, 0x22}, untrackedLost{0x01, 0x05, 0x44};
    PostPayload(queue, kLostWrite, kGivenUp);
    PostPayload(queue, other, 8);
    PostPayload(queue, untrackedLost);
    link->AbandonFrames(kGivenUp);
    link->AbandonFrames(0);  // no sender tracks 0: drops nothing

    Bus::Instance().Plug(device);
    ASSERT_TRUE(WaitConnected(2));
    ASSERT_TRUE(device->WaitForFrames(1, kGenerous));
    EXPECT_EQ(ReceivedPayloads(), std::vector<Bytes>{other});
    // The untracked frame still goes out (and is retransmitted for ever).
    ASSERT_TRUE(PumpUntil([&] { return device->LostFrames().size() >= 2; }, kGenerous));
    const auto lost = device->LostFrames();
    EXPECT_EQ(lost[0], kLostWrite);
    EXPECT_EQ(lost[1], untrackedLost);
}

// ---- reconnection ----------------------------------------------------------------

TEST_F(LinkTest, HalfFrameCutOffByUnplugDoesNotSwallowTheFirstFrameAfterReconnect) {
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    // The first of the two reports of a 100-byte frame, then the device is gone.
    ASSERT_TRUE(SendFirstReportOfALongFrame());
    Bus::Instance().Unplug(device);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count(EVT_LINK_DISCONNECTED) == 1; }, kGenerous));

    Bus::Instance().Plug(device);
    ASSERT_TRUE(WaitConnected(2));
    ExpectTheNextFrameWhole();
}

// A read that brings nothing must still end a frame the device broke off,
// or the next frame's bytes would be taken for the rest of it.
TEST_F(LinkTest, FrameBrokenOffIsGivenUpAfterItsDeadlineAndTheNextArrivesWhole) {
    Bus::Instance().Plug(device);
    StartOwnerLink();
    ASSERT_TRUE(WaitConnected());

    ASSERT_TRUE(SendFirstReportOfALongFrame());
    PumpFor(400);  // the frame's 200 ms deadline passes while nothing comes
    ExpectTheNextFrameWhole();
}

}  // namespace

// On the virtual clock only one thread runs at a time and time stands still
// while it does, so "at once" and "not before the acknowledgement" are exact:
// the link thread sits in its 10 ms read until the test thread waits.
TEST(LinkTransmitPosted, AnIdleLinkSendsAPostedFrameAtOnceAndNothingElseUntilItIsAcknowledged) {
    VirtualClockScope clock;
    Bus::Instance().Reset();
    auto device = std::make_shared<FramedDevice>(DEVICE_VENDOR_ID, kProduct, L"00004711", L"Warden Pro");
    device->SetAckPolicy({/*withhold=*/true, 1, 1});
    Bus::Instance().Plug(device);
    LinkQueue queue;
    CallbackLog log;
    auto* link = new CommunicationThread(&CallbackLog::Receive, &log, &queue,
                                         MakeRecord(kProduct, L"00004711", kSerialValue), PayloadSum);
    ASSERT_EQ(link->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(link->Run(), wxTHREAD_NO_ERROR);
    while (!link->IsLinkOpen()) platform::Sleep(1);
    platform::Sleep(1000);  // past the settle delay, into the link's reads

    const Bytes first{0x03, 0x05}, second{0x03, 0x06};
    Bytes longer(100, 0x42);
    longer[0] = 0x01;
    const uint64_t reportsBefore = device->ReportsWritten();
    PostPayload(queue, first);
    link->TransmitPosted();
    // Written by this thread, before the link's read has ended.
    ASSERT_EQ(device->ReceivedCount(), 1u);
    EXPECT_EQ(device->ReceivedFrames()[0].payload, first);
    // The first awaits its acknowledgement: the next one waits too, here and
    // on the link's own passes.
    PostPayload(queue, second);
    link->TransmitPosted();
    EXPECT_EQ(device->ReportsWritten(), reportsBefore + 1);
    platform::Sleep(100);
    EXPECT_EQ(device->ReceivedCount(), 1u);

    // Acknowledged: the second goes out on a pass of the link. Then a frame
    // of two reports: its first report at once, the second on a pass of the
    // link (which then has to end its read first).
    device->SendFrame({0xFF}, PayloadSum);
    ASSERT_TRUE(device->WaitForFrames(2, kGenerous));
    device->SendFrame({0xFF}, PayloadSum);
    platform::Sleep(100);
    const uint64_t reportsThen = device->ReportsWritten();
    PostPayload(queue, longer);
    link->TransmitPosted();
    EXPECT_EQ(device->ReportsWritten(), reportsThen + 1);
    EXPECT_EQ(device->ReceivedCount(), 2u);
    ASSERT_TRUE(device->WaitForFrames(3, kGenerous));
    EXPECT_EQ(device->ReportsWritten(), reportsThen + 2);
    EXPECT_EQ(device->ReceivedFrames()[2].payload, longer);

    CommunicationThread::StopThread(link);
    Bus::Instance().Reset();
}
