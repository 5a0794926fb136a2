// Every way a request on a device handle can end: its log lines between "ioctl"
// and "result", the status the caller reads as the last error, and whether the
// port is still open afterwards. A failed Win32 call's own error only ever shows
// in the log.
#include "bridge_test.h"

namespace bridgetest {
namespace {

using namespace harlune;

// Closed and None both leave InvalidHandle in the slot. They differ in history: Closed means that
// a port was open at some point and its handle was then closed, None that the request ended
// without a port ever being held.
enum class Port { Open, Closed, None };

// One row is one complete request: the state before it, what is made to go wrong, and what must be
// seen afterwards. A status of 0 also means that the call itself returns 1; any other status means
// that it returns 0.
struct FailureRow {
    const char *name;
    std::uint32_t code;
    int openFlags; // -1: the device has no port; else a port opened with these flags first
    // Runs after the caller's request has been prepared, so a row changes only the one thing it is
    // about. It is a plain function pointer, so the lambdas in the table cannot capture anything.
    void (*arrange)(Caller &);
    // Only the lines between ioctl and result; the test adds those two itself.
    std::vector<LogLine> lines;
    std::uint32_t status;
    Port after;
};

void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

constexpr std::uint32_t E = 31; // the Win32 error the failing call reports
// Length of the frame the rows send unless they replace it: 05 12 34 56 78 9A. The low digit 5 of
// the first byte means five more bytes follow, six in all.
constexpr std::uint32_t Frame6 = 6;
// The first three bytes of that frame, packed with the first one highest: 05, 12, 34 give
// 0x051234.
constexpr std::uint32_t Header6 = 0x051234;
// occurrence counts calls to the same function from 1 and picks the one that fails. For example,
// EscapeCommFunction is called for DTR and then for RTS, so 2 hits RTS. Being a namespace-scope
// object, this helper can be used by the rows' lambdas without a capture.
constexpr auto fail = [](Fn fn, int occurrence = 1) { fake::platform.Fail(fn, E, occurrence); };
void Nothing(Caller &) {}
// The first argument of Radio says whether the written frame comes back as an echo, the second is
// the acknowledgement byte, where -1 sends none. A third argument, used by the request rows, holds
// the reply.
void EchoAndAck(Caller &) { fake::platform.Radio(true, 0x50); }

const LogLine Config{"config-8N1", 9600, 8};
const LogLine TxHeader{"tx-header", Frame6, Header6};
// An rx line gives the bytes asked for and then the bytes received, so equal numbers mean a
// complete read.
const LogLine Echo{"rx", Frame6, Frame6};
// This matches any one-byte read that succeeds, whatever the byte was. That is why it also stands
// for a wrong acknowledgement such as 0x06 and for the first byte of a received frame.
const LogLine Ack{"rx", 1, 1};
// One byte asked for and none received: a time-out, which gets an rx line and no fault line.
const LogLine NoByte{"rx", 1, 0};

// A failed Win32 call closes the port, and so does a short write; a time-out or unexpected bytes
// leave it open. Traced for "read fails mid-frame": the first read gets 05, so five bytes are due;
// the second gets one of them; the third fails, so a read-fault line replaces the rx line and the
// port is closed. Precedence matters too: an overlong broadcast without a port reports PortClosed,
// not FrameTooLong. A null configuration pointer in an open request is found only after the port
// was opened, so that port stays open.
const FailureRow rows[] = {
    // Open request.
    {"open input null, earlier port stays", OpenPortCode, 0, [](Caller &c) { c.input = nullptr; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},
    {"open input of 35 bytes, earlier port stays", OpenPortCode, 0, [](Caller &c) { c.inputSize = 35; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},
    {"open CreateFileA fails", OpenPortCode, -1, [](Caller &) { fake::platform.Fail(Fn::CreateFileA, 5); },
     {{"open-fault", 5, 0}}, OpenFailure, Port::None},
    {"open CreateFileA fails after an earlier port", OpenPortCode, 0,
     [](Caller &) { fake::platform.Fail(Fn::CreateFileA, 5); }, {{"open-fault", 5, 0}}, OpenFailure, Port::Closed},
    {"open SetupComm fails", OpenPortCode, -1, [](Caller &) { fail(Fn::SetupComm); },
     {{"setup-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"open PurgeComm fails", OpenPortCode, -1, [](Caller &) { fail(Fn::PurgeComm); },
     {{"purge-open-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"open configuration pointer null", OpenPortCode, -1, [](Caller &c) { c.open.config = nullptr; }, {},
     ConfigFailure, Port::Open},
    {"open DCB pointer null", OpenPortCode, -1, [](Caller &c) { c.config.dcb = nullptr; }, {}, ConfigFailure,
     Port::Open},
    {"open SetCommState fails", OpenPortCode, -1, [](Caller &) { fail(Fn::SetCommState); },
     {Config, {"setconfig-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"open DTR fails", OpenPortCode, -1, [](Caller &) { fail(Fn::EscapeCommFunction, 1); },
     {Config, {"lines-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"open RTS fails", OpenPortCode, -1, [](Caller &) { fail(Fn::EscapeCommFunction, 2); },
     {Config, {"lines-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"open acknowledgement times out", OpenPortCode, -1, [](Caller &c) { c.open.flags = 0x04; },
     {Config, NoByte}, ReadIncomplete, Port::Open},
    {"open acknowledgement time-outs fail", OpenPortCode, -1,
     [](Caller &c) { c.open.flags = 0x04; fail(Fn::SetCommTimeouts); },
     {Config, {"timeouts-fault", E, ReadFailure}}, ReadFailure, Port::Closed},
    {"open acknowledgement read fails", OpenPortCode, -1,
     [](Caller &c) { c.open.flags = 0x04; fail(Fn::ReadFile); },
     {Config, {"read-fault", E, ReadFailure}}, ReadFailure, Port::Closed},
    {"open acknowledgement is not 0x50", OpenPortCode, -1,
     [](Caller &c) { c.open.flags = 0x04; fake::platform.arrivals.push_back({0x06}); }, {Config, Ack},
     AckInvalid, Port::Open},
    {"open acknowledged", OpenPortCode, -1,
     [](Caller &c) { c.open.flags = 0x04; fake::platform.arrivals.push_back({0x50}); }, {Config, Ack},
     ERROR_SUCCESS, Port::Open},
    {"open without wait", OpenPortCode, -1, Nothing, {Config}, ERROR_SUCCESS, Port::Open},

    // Close request.
    {"close an open port", ClosePortCode, 0, Nothing, {}, ERROR_SUCCESS, Port::Closed},
    {"close without port", ClosePortCode, -1, Nothing, {}, ERROR_SUCCESS, Port::None},

    // Set configuration, get configuration, queue sizes, version, code 0x220027.
    {"set configuration without port", SetConfigurationCode, -1, Nothing, {}, PortClosed, Port::None},
    {"set configuration input null", SetConfigurationCode, 0, [](Caller &c) { c.input = nullptr; }, {},
     ConfigFailure, Port::Open},
    {"set configuration DCB pointer null", SetConfigurationCode, 0, [](Caller &c) { c.config.dcb = nullptr; },
     {}, ConfigFailure, Port::Open},
    {"set configuration SetCommState fails", SetConfigurationCode, 0, [](Caller &) { fail(Fn::SetCommState); },
     {Config, {"setconfig-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"set configuration", SetConfigurationCode, 0, Nothing, {Config}, ERROR_SUCCESS, Port::Open},
    {"get configuration without port", GetConfigurationCode, -1, Nothing, {}, PortClosed, Port::None},
    {"get configuration output null", GetConfigurationCode, 0, [](Caller &c) { c.output = nullptr; }, {},
     ConfigFailure, Port::Open},
    {"get configuration DCB pointer null", GetConfigurationCode, 0,
     [](Caller &c) { c.readBackRecord.dcb = nullptr; }, {}, ConfigFailure, Port::Open},
    {"get configuration GetCommState fails", GetConfigurationCode, 0, [](Caller &) { fail(Fn::GetCommState); },
     {{"getconfig-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"queue sizes without port", QueueSizeCode, -1, Nothing, {}, PortClosed, Port::None},
    {"queue sizes input null", QueueSizeCode, 0, [](Caller &c) { c.input = nullptr; }, {}, ERROR_SUCCESS,
     Port::Open},
    {"queue sizes SetupComm fails", QueueSizeCode, 0, [](Caller &) { fail(Fn::SetupComm); },
     {{"queues-fault", E, ConfigFailure}}, ConfigFailure, Port::Closed},
    {"version output null", VersionCode, 0, [](Caller &c) { c.output = nullptr; }, {}, ERROR_INVALID_PARAMETER,
     Port::Open},
    {"code 0x220027", UnsupportedCode, 0, [](Caller &c) { c.For(OpenPortCode); }, {}, ERROR_NOT_SUPPORTED,
     Port::Open},

    // Read operation.
    {"read without port", ReadCode, -1, Nothing, {}, PortClosed, Port::None},
    {"read time-outs fail", ReadCode, 0, [](Caller &) { fail(Fn::SetCommTimeouts); },
     {{"timeouts-fault", E, ReadFailure}}, ReadFailure, Port::Closed},
    {"read ReadFile fails", ReadCode, 0, [](Caller &) { fail(Fn::ReadFile); }, {{"read-fault", E, ReadFailure}},
     ReadFailure, Port::Closed},
    {"read no byte in the first wait", ReadCode, 0, Nothing, {NoByte}, ReadIncomplete, Port::Open},
    {"read frame stops short", ReadCode, 0,
     [](Caller &) { fake::platform.arrivals = {{0x05}, {0x01, 0x02}}; }, {Ack, {"rx", 5, 2}}, ReadIncomplete,
     Port::Open},
    {"read frame longer than 65535", ReadCode, 0,
     [](Caller &) { fake::platform.arrivals = {{0xFF, 0x00, 0xFF, 0xFC}}; }, {Ack, {"rx", 3, 3}},
     ERROR_INVALID_DATA, Port::Open},
    {"read fails mid-frame", ReadCode, 0,
     [](Caller &) { fake::platform.arrivals = {{0x05}, {0x01}}; fail(Fn::ReadFile, 3); },
     {Ack, {"read-fault", E, ReadFailure}}, ReadFailure, Port::Closed},
    {"read output null", ReadCode, 0, [](Caller &c) { c.output = nullptr; }, {}, ERROR_INVALID_PARAMETER,
     Port::Open},
    {"read reply buffer null", ReadCode, 0, [](Caller &c) { c.replyRecord.buffer = nullptr; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},

    // Broadcast.
    {"broadcast without port", BroadcastCode, -1, Nothing, {}, PortClosed, Port::None},
    {"broadcast too long without port", BroadcastCode, -1, [](Caller &c) { c.frame = {0x0F, 0xFF, 0xFF}; }, {},
     PortClosed, Port::None},
    {"broadcast frame too long", BroadcastCode, 0, [](Caller &c) { c.frame = {0x0F, 0xFF, 0xFF}; }, {},
     FrameTooLong, Port::Open},
    {"broadcast PurgeComm fails", BroadcastCode, 0, [](Caller &) { fail(Fn::PurgeComm); },
     {{"purge-fault", E, WriteFailure}}, WriteFailure, Port::Closed},
    {"broadcast WriteFile fails", BroadcastCode, 0, [](Caller &) { fail(Fn::WriteFile); },
     {TxHeader, {"write-fault", E, WriteFailure}}, WriteFailure, Port::Closed},
    {"broadcast short write", BroadcastCode, 0, [](Caller &) { fake::platform.writeLimit = 4; },
     {TxHeader, {"short-write", Frame6, 4}}, WriteFailure, Port::Closed},
    {"broadcast echo incomplete", BroadcastCode, 0,
     [](Caller &) { fake::platform.onWrite = [](const Bytes &) { fake::platform.arrivals.push_back({0x05, 0x12, 0x34}); }; },
     {TxHeader, {"rx", Frame6, 3}}, EchoMissing, Port::Open},
    {"broadcast echo time-outs fail", BroadcastCode, 0, [](Caller &) { fail(Fn::SetCommTimeouts); },
     {TxHeader, {"timeouts-fault", E, ReadFailure}}, EchoMissing, Port::Closed},
    {"broadcast echo read fails", BroadcastCode, 0, [](Caller &) { fail(Fn::ReadFile); },
     {TxHeader, {"read-fault", E, ReadFailure}}, EchoMissing, Port::Closed},
    {"broadcast echo differs", BroadcastCode, 0,
     [](Caller &) { fake::platform.onWrite = [](const Bytes &) { fake::platform.arrivals.push_back({0x05, 0x12, 0x34, 0x56, 0x78, 0x9B}); fake::platform.arrivals.push_back({0x50}); }; },
     {TxHeader, Echo}, EchoMismatch, Port::Open},
    {"broadcast no acknowledgement", BroadcastCode, 0, [](Caller &) { fake::platform.Radio(true, -1); },
     {TxHeader, Echo, NoByte}, AckMissing, Port::Open},
    {"broadcast acknowledgement time-outs fail", BroadcastCode, 0,
     [](Caller &c) { EchoAndAck(c); fail(Fn::SetCommTimeouts, 2); },
     {TxHeader, Echo, {"timeouts-fault", E, ReadFailure}}, AckMissing, Port::Closed},
    {"broadcast acknowledgement read fails", BroadcastCode, 0,
     [](Caller &c) { EchoAndAck(c); fail(Fn::ReadFile, 2); },
     {TxHeader, Echo, {"read-fault", E, ReadFailure}}, AckMissing, Port::Closed},
    {"broadcast acknowledgement is not 0x50", BroadcastCode, 0, [](Caller &) { fake::platform.Radio(true, 0x06); },
     {TxHeader, Echo, Ack}, AckInvalid, Port::Open},
    {"broadcast acknowledged", BroadcastCode, 0, EchoAndAck, {TxHeader, Echo, Ack}, ERROR_SUCCESS, Port::Open},
    {"broadcast without echo", BroadcastCode, NoEchoFlag, [](Caller &) { fake::platform.Radio(false, 0x50); },
     {TxHeader, Ack}, ERROR_SUCCESS, Port::Open},
    {"broadcast input null", BroadcastCode, 0, [](Caller &c) { c.input = nullptr; }, {}, ERROR_INVALID_PARAMETER,
     Port::Open},
    {"broadcast frame address null", BroadcastCode, 0, [](Caller &c) { c.frameRequest.frame = nullptr; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},

    // Request.
    {"request transmission fails, no reply read", RequestCode, 0,
     [](Caller &) { fake::platform.Radio(true, 0x06, {0x00}); }, {TxHeader, Echo, Ack}, AckInvalid, Port::Open},
    {"request reply starts too late", RequestCode, 0, EchoAndAck, {TxHeader, Echo, Ack, NoByte}, ReadIncomplete,
     Port::Open},
    {"request reply read fails", RequestCode, 0, [](Caller &c) { EchoAndAck(c); fail(Fn::ReadFile, 3); },
     {TxHeader, Echo, Ack, {"read-fault", E, ReadFailure}}, ReadFailure, Port::Closed},
    {"request reply longer than 65535", RequestCode, 0,
     [](Caller &) { fake::platform.Radio(true, 0x50, {0x0F, 0xFF, 0xFD}); }, {TxHeader, Echo, Ack, Ack, {"rx", 2, 2}},
     ERROR_INVALID_DATA, Port::Open},
    {"request answered", RequestCode, 0, [](Caller &) { fake::platform.Radio(true, 0x50, {0x03, 0xAA, 0xBB, 0xCC}); },
     {TxHeader, Echo, Ack, Ack, {"rx", 3, 3}}, ERROR_SUCCESS, Port::Open},
    {"request without port", RequestCode, -1, Nothing, {}, PortClosed, Port::None},
    {"request input null", RequestCode, 0, [](Caller &c) { c.input = nullptr; }, {}, ERROR_INVALID_PARAMETER,
     Port::Open},
    {"request frame address null", RequestCode, 0, [](Caller &c) { c.frameRequest.frame = nullptr; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},
    {"request output null", RequestCode, 0, [](Caller &c) { EchoAndAck(c); c.output = nullptr; }, {},
     ERROR_INVALID_PARAMETER, Port::Open},
    {"request reply buffer null", RequestCode, 0, [](Caller &c) { EchoAndAck(c); c.replyRecord.buffer = nullptr; },
     {}, ERROR_INVALID_PARAMETER, Port::Open},
};

// PortTest supplies the device and the caller's request records; the row supplies the rest, so a
// new way to fail needs only a new row.
class RequestOutcome : public PortTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(RequestOutcome, LogLinesStatusAndPort)
{
    const FailureRow &row = GetParam();
    // The earlier port has to be opened before arrange runs. Otherwise a failure planned for the
    // request, such as one in CreateFileA, would hit this opening instead.
    if (row.openFlags >= 0) OpenPort(static_cast<std::uint32_t>(row.openFlags));
    // Taken after the opening, so it is the handle the request finds in the slot, or InvalidHandle
    // when the row has no port.
    Handle earlierPort = Slot(device).portHandle;
    // For sets up a valid request and arrange then spoils it. In the other order, For could put
    // back the pointers and sizes the row has changed.
    caller.For(row.code);
    row.arrange(caller);
    Outcome outcome = Run(row.code);

    EXPECT_EQ(outcome.lastError, row.status);
    EXPECT_EQ(outcome.ok, row.status == 0 ? 1 : 0);
    // inputSize is read after arrange has run, so the row that cuts the open request to 35 bytes
    // expects 35 here as well.
    std::vector<LogLine> expected{{"ioctl", row.code, caller.inputSize}};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    expected.push_back({"result", row.code, row.status});
    // The whole log is compared, so a surplus line or a changed order fails the row just as a
    // missing line does.
    EXPECT_EQ(Log(), expected);

    switch (row.after) {
    case Port::Open:
        EXPECT_TRUE(PortStillOpen());
        // A request that leaves the port open must leave the very same handle in the slot, not
        // close the port and open it again. Open requests are exempt because they may put a new
        // handle there; for them PortStillOpen has to be enough.
        if (row.openFlags >= 0 && row.code != OpenPortCode) {
            EXPECT_EQ(Slot(device).portHandle, earlierPort);
        }
        break;
    case Port::Closed:
        EXPECT_EQ(Slot(device).portHandle, harlune::InvalidHandle);
        EXPECT_TRUE(fake::platform.openPorts.empty()) << "the port's handle was closed";
        // This tells Closed from None: without it, a row in which no port was ever opened would
        // pass here too.
        EXPECT_FALSE(fake::platform.portsEverOpened.empty());
        break;
    case Port::None:
        EXPECT_EQ(Slot(device).portHandle, harlune::InvalidHandle);
        EXPECT_TRUE(fake::platform.openPorts.empty());
        break;
    }
    // Bad pointers and sizes have to be found before the serial line is touched. In "request reply
    // buffer null" the radio is ready to echo and acknowledge, yet nothing may be sent, because
    // there would be nowhere to put the reply.
    if (row.status == ERROR_INVALID_PARAMETER && row.code != VersionCode) {
        EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{}) << "nothing purged, written or read";
    }

    // A later request on a closed port finds no port.
    if (row.after != Port::Open) {
        // Mark separates the follow-up from the row's own request, whose calls and log lines have
        // been checked by now.
        Mark();
        caller.For(SetConfigurationCode);
        // PortClosed also shows that the device handle itself is still valid: losing a port does
        // not free the slot, so the request is still answered by the bridge and not passed to
        // kernel32.
        EXPECT_EQ(Run(SetConfigurationCode).lastError, PortClosed);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestOutcome, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<FailureRow> &info) {
                             // GoogleTest does not accept spaces or commas in a test name, so each
                             // such character becomes an underscore: "35 bytes, earlier" turns
                             // into "35_bytes__earlier". Two row names must not become equal this
                             // way, because test names have to be unique.
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The Win32 error of a failed call is read before anything else runs, so the
// fault line carries that call's error and not one left by a later call.
TEST_F(PortTest, TheFailedCallsErrorIsReadAtOnce)
{
    // Each function is paired with a request that calls it on a port that is already open.
    const std::pair<Fn, std::uint32_t> failing[] = {
        {Fn::SetupComm, QueueSizeCode}, {Fn::GetCommState, GetConfigurationCode},
        {Fn::SetCommState, SetConfigurationCode}, {Fn::SetCommTimeouts, ReadCode},
        {Fn::ReadFile, ReadCode}, {Fn::PurgeComm, BroadcastCode}, {Fn::WriteFile, BroadcastCode}};
    for (auto [fn, code] : failing) {
        SCOPED_TRACE(fake::NameOf(fn));
        // Starts afresh for each pair, since the failure before has closed the port.
        SetUp();
        // Opening comes before fail, because opening calls SetupComm, PurgeComm and SetCommState
        // as well and would use up the planned failure.
        OpenPort();
        caller.For(code);
        fail(fn);
        Run(code);
        const auto &calls = fake::platform.calls;
        // The first matching call is taken as the failed one. The log is also written with
        // WriteFile, and its ioctl line goes out before the frame, so for that function only a
        // call on a port handle counts.
        auto failed = std::find_if(calls.begin(), calls.end(), [fn](const fake::Call &c) {
            return c.fn == fn && (fn != Fn::WriteFile || fake::platform.portsEverOpened.count(c.args[0]));
        });
        ASSERT_NE(failed, calls.end());
        // The next line looks at the call after the failed one, so there has to be one; reading at
        // the end iterator would be undefined.
        ASSERT_NE(failed + 1, calls.end());
        // Even writing the fault line comes later, since its own Win32 calls could replace the
        // error it is meant to report.
        EXPECT_EQ((failed + 1)->fn, Fn::GetLastError);
    }
}

} // namespace
} // namespace bridgetest
