// Opening and closing the port, the clean serial configuration, the queue sizes.
#include "bridge_test.h"

#include <cstring>

namespace bridgetest {
namespace {

using namespace harlune;

// Returns the function codes passed to EscapeCommFunction in call order, so that tests can check
// which lines changed and in what sequence.
std::vector<std::uint32_t> EscapeFunctions()
{
    std::vector<std::uint32_t> out;
    for (const fake::Call &call : fake::platform.CallsOf(Fn::EscapeCommFunction)) out.push_back(call.args[1]);
    return out;
}

class OpenRequest : public PortTest {};

TEST_F(OpenRequest, OpensExclusivelySizesClearsConfiguresThenSetsTheLines)
{
    caller.For(OpenPortCode);
    ASSERT_EQ(Run(OpenPortCode).lastError, 0u);
    EXPECT_EQ(fake::platform.SerialSequence(),
              (std::vector<Fn>{Fn::CreateFileA, Fn::SetupComm, Fn::PurgeComm, Fn::SetCommState,
                               Fn::EscapeCommFunction, Fn::EscapeCommFunction}));
    // Index 0 is the log being opened for the "ioctl" line; the port comes second. SerialSequence
    // leaves the log's calls out.
    auto port = fake::platform.CallsOf(Fn::CreateFileA)[1];
    EXPECT_EQ(port.text, "\\\\.\\COM4");
    // Read and write access, no sharing, default security, OPEN_EXISTING, no attributes and no
    // template. Sharing 0 is what makes the open exclusive.
    const std::uint32_t openArgs[] = {0xC0000000u, 0, 0, 3, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(port.args[i + 1], openArgs[i]) << "argument " << i + 1;
    auto setup = fake::platform.CallsOf(Fn::SetupComm)[0];
    EXPECT_EQ(setup.args[0], port.result);
    EXPECT_EQ(setup.args[1], 4096u);
    EXPECT_EQ(setup.args[2], 4096u);
    // 0x0C combines PURGE_TXCLEAR (4) and PURGE_RXCLEAR (8): both queues are emptied, but pending
    // operations are not aborted.
    EXPECT_EQ(fake::platform.CallsOf(Fn::PurgeComm)[0].args[1], 0x0Cu);
    EXPECT_EQ(Slot(device).portHandle, AsHandle(port.result));
}

TEST_F(OpenRequest, FlagsDecideTheLinesAndTheWait)
{
    struct Case {
        std::uint32_t flags;
        std::vector<std::uint32_t> lines;
        bool waits;
    };
    // Bit 0x04 raises both lines, and without it both are lowered. The wait needs 0x04 set and
    // 0x08 clear, so 0x0C raises the lines without waiting and 0x08 alone does neither. Other bits
    // change nothing: 0x06 acts like 0x04, and 0xFFFFFFF3, which has all bits but these two, acts
    // like 0.
    const Case cases[] = {{0x00, {ClrDtr, ClrRts}, false}, {0x04, {SetDtr, SetRts}, true},
                          {0x0C, {SetDtr, SetRts}, false}, {0x08, {ClrDtr, ClrRts}, false},
                          {0x06, {SetDtr, SetRts}, true},  {0xFFFFFFF3, {ClrDtr, ClrRts}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        SetUp();
        caller.open.flags = c.flags;
        caller.For(OpenPortCode);
        // The answer for the rows that wait; without it their read would find nothing.
        fake::platform.arrivals.push_back({0x50});
        EXPECT_EQ(Run(OpenPortCode).lastError, 0u);
        EXPECT_EQ(EscapeFunctions(), c.lines);
        EXPECT_EQ(fake::platform.CallsOf(Fn::ReadFile).size(), c.waits ? 1u : 0u);
        // The flags are stored whole, including the bits that have no effect here.
        EXPECT_EQ(Slot(device).openFlags, c.flags);
    }
}

TEST_F(OpenRequest, AcknowledgementWaitTimeOut)
{
    struct Case {
        bool hasTiming;
        std::uint32_t fixed;
        std::uint32_t portTimeout;
    };
    // Without timing the wait is 20 ms. With it, the wait is the fixed part plus 10, the fixed
    // part being capped at 60000: 250 gives 260, and 70000 gives 60010.
    const Case cases[] = {{false, 0, 20}, {true, 0, 10}, {true, 250, 260}, {true, 70000, 60010}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.portTimeout);
        SetUp();
        caller.open.flags = 0x04;
        // The other three fields are at their maximum to show that they do not enter the sum.
        caller.timing = {0xFFFFFFFF, c.fixed, 0xFFFFFFFF, 0xFFFFFFFF};
        caller.open.timing = c.hasTiming ? &caller.timing : nullptr;
        caller.For(OpenPortCode);
        fake::platform.arrivals.push_back({0x50});
        EXPECT_EQ(Run(OpenPortCode).lastError, 0u);
        auto timeouts = fake::platform.CallsOf(Fn::SetCommTimeouts);
        ASSERT_EQ(timeouts.size(), 1u);
        EXPECT_EQ(timeouts[0].timeouts.ReadTotalTimeoutConstant, c.portTimeout);
        EXPECT_EQ(fake::platform.CallsOf(Fn::ReadFile)[0].args[2], 1u);
    }
}

TEST_F(OpenRequest, ByteWaitingSinceThePurgeIsTakenAsTheAnswer)
{
    caller.open.flags = 0x04;
    caller.For(OpenPortCode);
    // 0x50 is the accepted answer. Had it survived the purge, the open would succeed; AckInvalid
    // shows that the later 0x06 was read instead. A wrong answer does not close the port.
    fake::platform.waiting = {0x50}; // dropped by the open's purge
    fake::platform.arrivals.push_back({0x06});
    EXPECT_EQ(Run(OpenPortCode).lastError, AckInvalid);
    EXPECT_TRUE(PortStillOpen());
}

TEST_F(OpenRequest, PortNames)
{
    struct Case {
        const char name[9]; // 8 name bytes and whatever follows them
        const char *path;
    };
    const Case cases[] = {{"COM4", "\\\\.\\COM4"},
                          {"COM12", "\\\\.\\COM12"},
                          {"COM12345", "\\\\.\\COM12345"},
                          {"", "\\\\.\\"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        SetUp();
        // Copies exactly eight bytes, so "COM12345" arrives without a terminator and its end has
        // to come from the field's size.
        std::memcpy(caller.open.portName, c.name, 8);
        // 0x41 is the letter A in memory. Reading past the name would give "COM12345A", and the
        // path check would catch it. The value has neither 0x04 nor 0x08, so no wait is started.
        caller.open.flags = 0x41; // the bytes right after an 8-character name
        caller.For(OpenPortCode);
        // An empty name is not rejected beforehand: the bare prefix goes to CreateFileA, and the
        // system's failure becomes OpenFailure.
        if (!c.name[0]) fake::platform.Fail(Fn::CreateFileA, 2);
        Outcome outcome = Run(OpenPortCode);
        EXPECT_EQ(fake::platform.CallsOf(Fn::CreateFileA)[1].text, c.path);
        EXPECT_EQ(Log()[1].tag, c.name[0] ? "config-8N1" : "open-fault");
        EXPECT_EQ(outcome.lastError, c.name[0] ? 0u : OpenFailure);
    }
}

TEST_F(OpenRequest, OpeningAgainClosesTheEarlierPortSilentlyFirst)
{
    OpenPort(0x04);
    Handle first = Slot(device).portHandle;
    caller.For(OpenPortCode);
    caller.open.flags = 0;
    ASSERT_EQ(Run(OpenPortCode).lastError, 0u);
    auto sequence = fake::platform.SerialSequence();
    ASSERT_GE(sequence.size(), 2u);
    // The close must come first, because the port is held without sharing and a second open of the
    // same name would fail. No line is lowered and nothing is logged for the old port.
    EXPECT_EQ(sequence[0], Fn::CloseHandle);
    EXPECT_EQ(sequence[1], Fn::CreateFileA);
    EXPECT_EQ(fake::platform.PortCallsOf(Fn::CloseHandle)[0].args[0], fake::Address(first));
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"ioctl", OpenPortCode, 36}, {"config-8N1", 9600, 8},
                                           {"result", OpenPortCode, 0}}));
    EXPECT_TRUE(PortStillOpen());
    EXPECT_EQ(Slot(device).openFlags, 0u);
}

TEST_F(OpenRequest, FailedOpenKeepsTheEarlierFlags)
{
    OpenPort(0x0E);
    caller.For(OpenPortCode);
    // The new flags differ from the stored 0x0E, so storing them before the open succeeded would
    // show.
    caller.open.flags = 0;
    fake::platform.Fail(Fn::CreateFileA, 5);
    EXPECT_EQ(Run(OpenPortCode).lastError, OpenFailure);
    EXPECT_EQ(Slot(device).openFlags, 0x0Eu);
}

class CloseRequest : public PortTest {};

TEST_F(CloseRequest, LowersDtrThenRtsClosesAndKeepsTheFlags)
{
    OpenPort(0x04);
    Handle port = Slot(device).portHandle;
    // A failure to lower a line must not stop the close or show in the outcome, or the port would
    // stay held.
    fake::platform.Fail(Fn::EscapeCommFunction, 50); // results are ignored
    caller.For(ClosePortCode);
    Outcome outcome = Run(ClosePortCode);
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(EscapeFunctions(), (std::vector<std::uint32_t>{ClrDtr, ClrRts}));
    EXPECT_EQ(fake::platform.SerialSequence(),
              (std::vector<Fn>{Fn::EscapeCommFunction, Fn::EscapeCommFunction, Fn::CloseHandle}));
    EXPECT_EQ(fake::platform.PortCallsOf(Fn::CloseHandle)[0].args[0], fake::Address(port));
    // InvalidHandle stands for an open device without a port. Closing the device itself sets the
    // field to null, as checked at the end.
    EXPECT_EQ(Slot(device).portHandle, InvalidHandle);
    EXPECT_EQ(Slot(device).openFlags, 0x04u);
    EXPECT_EQ(BridgeCloseHandle(device), 1);
    EXPECT_EQ(Slot(device).portHandle, nullptr);
}

TEST_F(CloseRequest, AfterALinesFaultDoesNothing)
{
    caller.For(OpenPortCode);
    // The second line change fails, after the port was opened and configured. The open then closes
    // the port itself, which leaves nothing for the close request to do; it still reports success.
    fake::platform.Fail(Fn::EscapeCommFunction, 31, 2);
    ASSERT_EQ(Run(OpenPortCode).lastError, ConfigFailure);
    Mark();
    caller.For(ClosePortCode);
    EXPECT_EQ(Run(ClosePortCode).ok, 1);
    EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{});
}

class SerialConfig : public PortTest {};

// The DCB that SetCommState receives, byte by byte.
std::vector<std::uint8_t> CleanDcb(std::uint32_t baud)
{
    // Laid out by byte offset instead of through Dcb, so a wrong field position in that struct
    // would show too. A baud rate of 9600 (0x2580) puts 0x80 and 0x25 at offsets 4 and 5. Parity
    // and stop bits, at 19 and 20, stay 0, which means no parity and one stop bit.
    std::vector<std::uint8_t> bytes(28, 0);
    bytes[0] = 28;
    std::memcpy(&bytes[4], &baud, 4);
    bytes[8] = 0x01;  // fBinary; every other flag bit 0
    bytes[18] = 8;    // ByteSize
    bytes[21] = 0x11; // XonChar
    bytes[22] = 0x13; // XoffChar
    return bytes;
}

TEST_F(SerialConfig, CleanDcbWhateverTheCallersOtherFieldsHold)
{
    OpenPort();
    // The rate is passed on unchecked, so 0 and the largest value reach SetCommState as they are.
    for (std::uint32_t baud : {9600u, 115200u, 0u, 0xFFFFFFFFu}) {
        for (std::uint8_t fill : {0x00, 0xFF}) {
            SCOPED_TRACE(testing::Message() << baud << " fill " << int(fill));
            Mark();
            // Filling comes before setting the rate, which would otherwise be overwritten.
            // Comparing the 0x00 and 0xFF rounds shows that no other field of the caller leaks
            // into the applied state.
            std::memset(&caller.dcb, fill, sizeof caller.dcb);
            caller.dcb.BaudRate = baud;
            Dcb before = caller.dcb;
            caller.For(SetConfigurationCode);
            ASSERT_EQ(Run(SetConfigurationCode).lastError, 0u);
            auto states = fake::platform.CallsOf(Fn::SetCommState);
            ASSERT_EQ(states.size(), 1u);
            const auto *applied = reinterpret_cast<const std::uint8_t *>(&states[0].dcb);
            EXPECT_EQ(std::vector<std::uint8_t>(applied, applied + 28), CleanDcb(baud));
            EXPECT_EQ(states[0].dcb.flags, 1u);
            EXPECT_EQ(std::memcmp(&before, &caller.dcb, sizeof before), 0) << "the caller's DCB is not written";
            EXPECT_EQ(Log()[1], (LogLine{"config-8N1", baud, 8}));
            EXPECT_TRUE(fake::platform.CallsOf(Fn::EscapeCommFunction).empty()) << "lines untouched";
        }
    }
}

TEST_F(SerialConfig, GetConfigurationWritesTheLengthFirstThenThePortsState)
{
    OpenPort();
    // A recognisable pattern, so that the later comparison proves the port's state was copied in
    // full.
    std::memset(&fake::platform.portState, 0x5A, sizeof(Dcb));
    caller.For(GetConfigurationCode);
    EXPECT_EQ(Run(GetConfigurationCode).lastError, 0u);
    auto gets = fake::platform.CallsOf(Fn::GetCommState);
    ASSERT_EQ(gets.size(), 1u);
    // Recorded at the moment of the call, which shows that the length was set before the system
    // was asked.
    EXPECT_EQ(gets[0].dcb.DCBlength, 28u);
    EXPECT_EQ(gets[0].args[1], fake::Address(&caller.readBack)) << "straight into the caller's DCB";
    EXPECT_EQ(std::memcmp(&caller.readBack, &fake::platform.portState, sizeof(Dcb)), 0);

    // With the call failing, nothing but the bridge can have replaced the 0xFF bytes in the length
    // field.
    std::memset(&caller.readBack, 0xFF, sizeof(Dcb));
    fake::platform.Fail(Fn::GetCommState, 31);
    EXPECT_EQ(Run(GetConfigurationCode).lastError, ConfigFailure);
    EXPECT_EQ(caller.readBack.DCBlength, 28u);
    // The failure also closed the port, so the same request now ends in PortClosed instead of
    // ConfigFailure.
    EXPECT_EQ(Outcome(Run(GetConfigurationCode)).lastError, PortClosed);
}

TEST_F(SerialConfig, QueueSizesGoToSetupCommReceiveFirst)
{
    OpenPort();
    caller.For(QueueSizeCode);
    EXPECT_EQ(Run(QueueSizeCode).lastError, 0u);
    auto setups = fake::platform.CallsOf(Fn::SetupComm);
    ASSERT_EQ(setups.size(), 1u);
    // Unequal sizes make a swap visible: SetupComm takes the receive queue first, then the
    // transmit queue.
    EXPECT_EQ(setups[0].args[1], 8192u);
    EXPECT_EQ(setups[0].args[2], 2048u);
}

TEST_F(SerialConfig, VersionNeedsNoPort)
{
    // Starting from all zeros and from all ones shows that all four bytes of the result are
    // written.
    for (std::uint32_t fill : {0x00000000u, 0xFFFFFFFFu}) {
        caller.version = fill;
        caller.For(VersionCode);
        Outcome outcome = Run(VersionCode);
        EXPECT_EQ(outcome.lastError, 0u);
        EXPECT_EQ(outcome.bytesReturned, 4u);
        EXPECT_EQ(caller.version, 0x00020200u);
    }
    // No port was opened in this test, and the request must not touch one.
    EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{});
}

} // namespace
} // namespace bridgetest
