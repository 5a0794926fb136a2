// Frame lengths, timed reads, frame reception and frame transmission.
#include "bridge_test.h"

#include <cstring>

namespace bridgetest {
namespace {

using namespace harlune;

// Returns the values as the port received them, one for each TimedRead that got as far as setting
// time-outs. They are 10 higher than the time-out TimedRead was given.
std::vector<std::uint32_t> ReadTimeouts()
{
    std::vector<std::uint32_t> out;
    for (const fake::Call &call : fake::platform.CallsOf(Fn::SetCommTimeouts))
        out.push_back(call.timeouts.ReadTotalTimeoutConstant);
    return out;
}

// The third argument of ReadFile is the number of bytes asked for, not the number that arrived.
std::vector<std::uint32_t> ReadSizes()
{
    std::vector<std::uint32_t> out;
    for (const fake::Call &call : fake::platform.CallsOf(Fn::ReadFile)) out.push_back(call.args[2]);
    return out;
}

TEST(FrameLengthRule, Table)
{
    // The low digit of the first byte is the number of bytes that follow, and a high digit F adds
    // one extra byte: 05 gives 1 + 5 = 6, F3 gives 1 + 1 + 3 = 5. A low digit F means that a
    // two-byte length follows, high byte first: 0F 01 00 gives 3 + 256 = 259, FF 77 00 10 gives 4
    // + 16 = 20. High digits other than F add nothing, as 3F shows.
    struct Case {
        Bytes first;
        // 32 bits are needed, because the largest header gives 4 + 65535 = 65539, which would wrap
        // to 3 in 16 bits.
        std::uint32_t total;
    };
    const Case cases[] = {
        {{0x00}, 1},          {{0x05}, 6},          {{0x0E}, 15},                   {{0xF0}, 2},
        {{0xF3}, 5},          {{0xFE}, 16},         {{0x0F, 0x01, 0x00}, 259},      {{0xFF, 0x77, 0x00, 0x10}, 20},
        {{0x0F, 0xFF, 0xFC}, 65535}, {{0x0F, 0xFF, 0xFD}, 65536}, {{0x0F, 0xFF, 0xFF}, 65538},
        {{0xFF, 0x00, 0xFF, 0xFF}, 65539}, {{0x3F, 0x00, 0x00}, 3}, {{0xFF, 0x12, 0x00, 0x00}, 4},
    };
    for (const Case &c : cases) EXPECT_EQ(FrameLength(c.first.data()), c.total) << int(c.first[0]);
}

class TimedReads : public PortTest {
protected:
    // The base class has to run first, because it provides the device on which the port is opened.
    void SetUp() override
    {
        PortTest::SetUp();
        OpenPort();
    }
    DeviceSlot &slot() { return Slot(device); }
};

TEST_F(TimedReads, PortTimeOutsBeforeEveryRead)
{
    struct Case {
        std::uint32_t timeout, constant;
    };
    // The port gets the time-out, limited to 60000, plus 10: 59990 becomes 60000 and 70000 becomes
    // 60010. The limit has to come before the addition, or 0xFFFFFFFF + 10 would wrap to 9. The
    // added 10 also keeps a time-out of 0 from becoming a constant of 0, which with a multiplier
    // of 0 would mean no time limit at all to Win32.
    const Case cases[] = {{0, 10}, {1, 11}, {59990, 60000}, {60000, 60010}, {70000, 60010}, {0xFFFFFFFF, 60010}};
    for (const Case &c : cases) {
        Mark();
        std::uint8_t byte;
        fake::platform.arrivals.push_back({0x01});
        EXPECT_EQ(TimedRead(slot(), &byte, 1, c.timeout), ERROR_SUCCESS);
        auto calls = fake::platform.CallsOf(Fn::SetCommTimeouts);
        ASSERT_EQ(calls.size(), 1u);
        const CommTimeouts &t = calls[0].timeouts;
        // With an interval of 0, a pause between two bytes does not end a read; only the total
        // time does.
        EXPECT_EQ(t.ReadIntervalTimeout, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.constant) << c.timeout;
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    }
}

TEST_F(TimedReads, CountZeroSetsTimeOutsAndReadsNothing)
{
    // A null buffer is fine for a count of 0, since nothing is stored, and the rx line is still
    // written.
    EXPECT_EQ(TimedRead(slot(), nullptr, 0, 5), ERROR_SUCCESS);
    EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{Fn::SetCommTimeouts});
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"rx", 0, 0}}));
}

TEST_F(TimedReads, EachReadAsksForTheWholeRemainder)
{
    struct Case {
        std::deque<Bytes> arrivals;
        std::vector<std::uint32_t> asked;
        std::uint32_t received;
        BridgeStatus status;
    };
    // In the third case five bytes are asked for and two arrive, then three are asked for and 06
    // stays behind. An empty arrival is a read that times out: it ends the loop with two bytes
    // received, although more would come later.
    const Case cases[] = {
        {{{1, 2, 3, 4, 5}}, {5}, 5, ERROR_SUCCESS},
        {{{1}, {2}, {3}, {4}, {5}}, {5, 4, 3, 2, 1}, 5, ERROR_SUCCESS},
        {{{1, 2}, {3, 4, 5, 6}}, {5, 3}, 5, ERROR_SUCCESS},
        {{{1, 2}}, {5, 3}, 2, ReadIncomplete},
        {{{1, 2}, {}, {3, 4, 5}}, {5, 3}, 2, ReadIncomplete},
        {{}, {5}, 0, ReadIncomplete},
    };
    for (const Case &c : cases) {
        Mark();
        fake::platform.arrivals = c.arrivals;
        std::uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(TimedRead(slot(), buffer, 5, 100), c.status);
        EXPECT_EQ(ReadSizes(), c.asked);
        EXPECT_EQ(ReadTimeouts(), std::vector<std::uint32_t>{110}) << "one setting for the whole read";
        EXPECT_EQ(Log(), (std::vector<LogLine>{{"rx", 5, c.received}}));
        // The arriving bytes count up from 1, so byte i must be i + 1, and everything past the
        // received part must still be the 0xEE it was filled with.
        for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], i < c.received ? i + 1 : 0xEE) << i;
        fake::platform.arrivals.clear();
    }
}

TEST_F(TimedReads, NoPortMeansNoCallAndNoLine)
{
    // The slot stays in use but has no port. The empty call list also rules out a log line, since
    // writing one needs Win32 calls.
    DropPort(slot());
    Mark();
    std::uint8_t byte;
    EXPECT_EQ(TimedRead(slot(), &byte, 1, 10), PortClosed);
    EXPECT_TRUE(fake::platform.calls.empty());
}

// Frames received by the read operation (perByte 5, initial 50).
struct ReceiveCase {
    const char *what;
    Bytes line;                          // what arrives, all in one go
    std::vector<std::uint32_t> asked;    // the TimedRead counts
    std::vector<std::uint32_t> timeouts; // and their port read time-outs
    std::uint32_t status;
    std::uint32_t written;               // bytes that land in the caller's buffer
};

class Reception : public PortTest, public ::testing::WithParamInterface<ReceiveCase> {};

// Fills the frame up to total bytes with values that depend on the position, so a byte stored in
// the wrong place is noticed: Frame({0x05}, 6) is 05 07 0E 15 1C 23. The header is not checked
// against total, which lets a case send fewer bytes than its header announces.
Bytes Frame(Bytes header, std::uint32_t total)
{
    Bytes frame = header;
    while (frame.size() < total) frame.push_back(static_cast<std::uint8_t>(frame.size() * 7));
    return frame;
}

TEST_P(Reception, ReadsAsTheHeaderSays)
{
    const ReceiveCase &c = GetParam();
    OpenPort();
    fake::platform.arrivals.push_back(c.line);
    caller.For(ReadCode);
    EXPECT_EQ(Run(ReadCode).lastError, c.status);
    EXPECT_EQ(ReadSizes(), c.asked);
    EXPECT_EQ(ReadTimeouts(), c.timeouts);
    for (std::uint32_t i = 0; i < c.written; ++i) ASSERT_EQ(caller.reply[i], c.line[i]) << i;
    // The longest case looks at index 65535, so the reply buffer must hold at least one byte more
    // than the longest frame accepted.
    EXPECT_EQ(caller.reply[c.written], 0xEE) << "nothing beyond";
}

// The first byte waits 50 + 5 and each later read 5 per byte, plus the 10 that TimedRead adds: 65
// at first, then 2 * 5 + 10 = 20 for two length bytes and 256 * 5 + 10 = 1290 for the body. For
// 65532 bytes the limit applies, giving 60010. An overlong frame ends after its header, so only
// those 3 or 4 bytes reach the buffer.
INSTANTIATE_TEST_SUITE_P(
    Frames, Reception,
    ::testing::Values(
        ReceiveCase{"one byte", {0x00, 0x99}, {1}, {65}, 0, 1},
        ReceiveCase{"F0", {0xF0, 0x42, 0x99}, {1, 1}, {65, 15}, 0, 2},
        ReceiveCase{"05", Frame({0x05}, 6), {1, 5}, {65, 35}, 0, 6},
        ReceiveCase{"0F 01 00", Frame({0x0F, 0x01, 0x00}, 259), {1, 2, 256}, {65, 20, 1290}, 0, 259},
        ReceiveCase{"FF xx 00 10", Frame({0xFF, 0x33, 0x00, 0x10}, 20), {1, 3, 16}, {65, 25, 90}, 0, 20},
        ReceiveCase{"0F FF FC", Frame({0x0F, 0xFF, 0xFC}, 65535), {1, 2, 65532}, {65, 20, 60010}, 0, 65535},
        ReceiveCase{"0F FF FD", Frame({0x0F, 0xFF, 0xFD}, 64), {1, 2}, {65, 20}, ERROR_INVALID_DATA, 3},
        ReceiveCase{"FF xx FF FC", Frame({0xFF, 0x01, 0xFF, 0xFC}, 64), {1, 3}, {65, 25}, ERROR_INVALID_DATA, 4},
        ReceiveCase{"header cut short", {0x0F, 0x01}, {1, 2, 1}, {65, 20}, ReadIncomplete, 2}),
    [](const ::testing::TestParamInfo<ReceiveCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(PortTest, OverLongFrameStaysInTheQueue)
{
    OpenPort();
    fake::platform.arrivals.push_back(Frame({0x0F, 0xFF, 0xFD}, 40));
    caller.For(ReadCode);
    EXPECT_EQ(Run(ReadCode).lastError, ERROR_INVALID_DATA);
    ASSERT_EQ(fake::platform.arrivals.size(), 1u);
    // Forty bytes arrived and only the three header bytes were read. The rest is not discarded, so
    // a later read would begin in the middle of this frame.
    EXPECT_EQ(fake::platform.arrivals.front().size(), 37u);
}

class Transmission : public PortTest {};

TEST_F(Transmission, ExchangeTimeOutFromTheTimingRecord)
{
    struct Case {
        const char *what;
        bool hasTiming;
        TimingRecord timing;
        std::uint32_t frameLength;
        std::uint32_t portTimeout; // echo and acknowledgement alike
    };
    // The time is the record's second value plus its fourth for each byte of the frame: 40 + 6 * 3
    // + 10 = 68. Without a record, 100 and 10 apply: 100 + 6 * 10 + 10 = 170. The first and third
    // values play no part here, and the last case comes to 65100, so the limit makes it 60010.
    const Case cases[] = {
        {"defaults, 6 bytes", false, {}, 6, 170},
        {"zeroed record", true, {0, 0, 0, 0}, 6, 10},
        {"record", true, {7, 40, 999, 3}, 6, 68},
        {"capped", true, {0, 100, 0, 1000}, 65, 60010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        OpenPort();
        caller.frame = Frame({static_cast<std::uint8_t>(c.frameLength > 15 ? 0x0F : c.frameLength - 1)}, 1);
        // The long form has three header bytes, so 65 bytes in all need a length of 62, or 0x3E.
        if (c.frameLength > 15) caller.frame = Frame({0x0F, 0x00, static_cast<std::uint8_t>(c.frameLength - 3)}, c.frameLength);
        else caller.frame = Frame({static_cast<std::uint8_t>(c.frameLength - 1)}, c.frameLength);
        caller.timing = c.timing;
        caller.frameRequest.timing = c.hasTiming ? &caller.timing : nullptr;
        caller.For(BroadcastCode);
        fake::platform.Radio(true, 0x50);
        EXPECT_EQ(Run(BroadcastCode).lastError, 0u);
        EXPECT_EQ(ReadTimeouts(), (std::vector<std::uint32_t>{c.portTimeout, c.portTimeout}));
    }
}

TEST_F(Transmission, PurgesOnlyTheReceiveQueueThenWritesOnce)
{
    OpenPort();
    // These bytes would pass as both echo and acknowledgement, so the sequence below proves that
    // the purge comes before the write.
    fake::platform.waiting = {0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x50}; // stale input is no echo
    fake::platform.Radio(true, 0x50);
    caller.For(BroadcastCode);
    EXPECT_EQ(Run(BroadcastCode).lastError, 0u);
    EXPECT_EQ(fake::platform.SerialSequence(),
              (std::vector<Fn>{Fn::PurgeComm, Fn::WriteFile, Fn::SetCommTimeouts, Fn::ReadFile,
                               Fn::SetCommTimeouts, Fn::ReadFile}));
    // 0x08 is PURGE_RXCLEAR alone: pending output is kept and no operation in progress is aborted.
    EXPECT_EQ(fake::platform.CallsOf(Fn::PurgeComm)[0].args[1], 0x08u);
    // Log lines go through WriteFile too, so only calls on the port are looked at.
    auto writes = fake::platform.PortCallsOf(Fn::WriteFile);
    EXPECT_EQ(writes[0].bytes, caller.frame);
    EXPECT_EQ(writes[0].args[4], 0u) << "no overlapped record";
    EXPECT_EQ(ReadSizes(), (std::vector<std::uint32_t>{6, 1}));
}

TEST_F(Transmission, NoEchoFlagReadsTheAcknowledgementRightAfterTheWrite)
{
    OpenPort(NoEchoFlag);
    fake::platform.Radio(false, 0x50);
    caller.For(BroadcastCode);
    EXPECT_EQ(Run(BroadcastCode).lastError, 0u);
    EXPECT_EQ(fake::platform.SerialSequence(),
              (std::vector<Fn>{Fn::PurgeComm, Fn::WriteFile, Fn::SetCommTimeouts, Fn::ReadFile}));
    // The acknowledgement is one byte long, but its time-out is still worked out from the six
    // bytes sent: 100 + 6 * 10 + 10.
    EXPECT_EQ(ReadTimeouts(), std::vector<std::uint32_t>{170});
}

TEST_F(Transmission, EchoMismatchAnywhereStopsBeforeTheAcknowledgement)
{
    // A wrong bit in the first, a middle or the last byte must be caught. Even when the first byte
    // is wrong, all six are read before the comparison, and the acknowledgement is left unread.
    for (std::size_t position : {0u, 3u, 5u}) {
        SetUp();
        OpenPort();
        Bytes echo = caller.frame;
        echo[position] ^= 0x01;
        fake::platform.onWrite = [echo](const Bytes &) {
            fake::platform.arrivals.push_back(echo);
            fake::platform.arrivals.push_back({0x50});
        };
        caller.For(BroadcastCode);
        EXPECT_EQ(Run(BroadcastCode).lastError, EchoMismatch) << position;
        EXPECT_EQ(ReadSizes(), std::vector<std::uint32_t>{6});
    }
}

TEST_F(Transmission, HeaderLine)
{
    struct Case {
        Bytes memory; // the frame and whatever lies after it
        std::uint32_t length;
        std::uint32_t logged;
    };
    // The logged value holds the first three bytes of the frame, first one highest, with zeros
    // where the frame is shorter. F0 AB is a whole frame, so the CD after it in memory must not
    // appear and the value is 0xF0AB00.
    const Case cases[] = {
        {{0x00, 0xAB, 0xCD}, 1, 0x000000},
        {{0xF0, 0xAB, 0xCD}, 2, 0xF0AB00},
        {{0x05, 0x12, 0x34, 0x56, 0x78, 0x9A}, 6, 0x051234},
        {{0xF1, 0x12, 0x34}, 3, 0xF11234},
    };
    for (const Case &c : cases) {
        SetUp();
        OpenPort(NoEchoFlag);
        caller.frame = c.memory;
        caller.For(BroadcastCode);
        fake::platform.Radio(false, 0x50);
        EXPECT_EQ(Run(BroadcastCode).lastError, 0u);
        // Entry 0 is the ioctl line, so the header line comes second.
        EXPECT_EQ(Log()[1], (LogLine{"tx-header", c.length, c.logged}));
        EXPECT_EQ(fake::platform.PortCallsOf(Fn::WriteFile)[0].args[2], c.length);
    }
}

TEST_F(Transmission, LongestFramesGoOutWhole)
{
    OpenPort();
    // 0x0FFFFD means 3 + 65533 = 65536 bytes, one more than the read operation accepts, yet it may
    // be sent.
    caller.frame = Frame({0x0F, 0xFF, 0xFD}, 65536);
    fake::platform.Radio(true, 0x50);
    caller.For(BroadcastCode);
    EXPECT_EQ(Run(BroadcastCode).lastError, 0u);
    EXPECT_EQ(Log()[1], (LogLine{"tx-header", 65536, 0x0FFFFD}));
    EXPECT_EQ(fake::platform.PortCallsOf(Fn::WriteFile)[0].args[2], 65536u);

    Mark();
    // The header announces 65538 bytes but only 16 exist, so the refusal has to come from the
    // header alone, before anything further is read from memory.
    caller.frame = Frame({0x0F, 0xFF, 0xFF}, 16);
    caller.For(BroadcastCode);
    EXPECT_EQ(Run(BroadcastCode).lastError, FrameTooLong);
    EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{});
}

TEST_F(Transmission, RequestReplyTimeOuts)
{
    struct Case {
        const char *what;
        bool hasTiming;
        TimingRecord timing;
        Bytes reply;
        std::vector<std::uint32_t> replyTimeouts;
    };
    // The first reply byte waits the record's third value plus one byte's time: 300 + 2 + 10 =
    // 312. Later parts get only the time per byte: three bytes make 3 * 2 + 10 = 16. The defaults
    // are 500 and 10, so 0F 00 04 gives 520, then 2 * 10 + 10 = 30 for the length and 4 * 10 + 10
    // = 50 for the body.
    const Case cases[] = {
        {"defaults, one byte", false, {}, {0x00}, {520}},
        {"defaults, 0F 00 04", false, {}, Frame({0x0F, 0x00, 0x04}, 7), {520, 30, 50}},
        {"defaults, FF xx 00 02", false, {}, Frame({0xFF, 0x01, 0x00, 0x02}, 6), {520, 40, 30}},
        {"record", true, {0, 20, 300, 2}, Frame({0x03}, 4), {312, 16}},
        {"zeroed record", true, {0, 0, 0, 0}, Frame({0x03}, 4), {10, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        OpenPort();
        caller.timing = c.timing;
        caller.frameRequest.timing = c.hasTiming ? &caller.timing : nullptr;
        std::fill(caller.reply.begin(), caller.reply.end(), 0xEE);
        fake::platform.Radio(true, 0x50, c.reply);
        caller.For(RequestCode);
        EXPECT_EQ(Run(RequestCode).lastError, 0u);
        auto timeouts = ReadTimeouts();
        ASSERT_GE(timeouts.size(), 2u);
        // The first two time-outs belong to the echo and the acknowledgement, so the reply starts
        // at the third.
        EXPECT_EQ(std::vector<std::uint32_t>(timeouts.begin() + 2, timeouts.end()), c.replyTimeouts);
        EXPECT_EQ(Bytes(caller.reply.begin(), caller.reply.begin() + c.reply.size()), c.reply);
        EXPECT_EQ(caller.reply[c.reply.size()], 0xEE);
    }
}

} // namespace
} // namespace bridgetest
