// Device names, the slot table, CloseHandle and the request frame around every
// I/O control request.
#include "bridge_test.h"

#include <cstring>

namespace bridgetest {
namespace {

using harlune::deviceTable;

// isDevice picks the half of the test body that runs: true expects the bridge to answer with a
// slot, false expects the call to reach kernel32 unchanged. One row has a null name.
struct NameCase {
    const char *name;
    bool isDevice;
};
// GoogleTest finds this overload through the namespace of the argument and uses it in failure
// messages. The null row needs the replacement text, because streaming a null char pointer is
// undefined.
void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << (c.name ? c.name : "(null)");
}

class DeviceNames : public BridgeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNames, DeviceNamesGetSlotZeroAndOthersGoToKernel32)
{
    auto [name, isDevice] = GetParam();
    fake::platform.lastError = Sentinel;
    Handle template_ = AsHandle(0x5150);
    int security = 0;
    // Each argument has its own value, so two arguments swapped on the way to kernel32 show up in
    // the comparisons below.
    Handle handle = BridgeCreateFileA(name, 0x80000000u, 1, &security, 2, 0x40000000u, template_);
    auto creates = fake::platform.CallsOf(Fn::CreateFileA);
    if (isDevice) {
        // A device handle is the address of its slot in deviceTable, not a kernel handle.
        // InvalidHandle in portHandle means the slot is taken but has no port; nullptr means the
        // slot is free.
        EXPECT_EQ(handle, static_cast<Handle>(&deviceTable[0]));
        EXPECT_EQ(deviceTable[0].portHandle, harlune::InvalidHandle);
        EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 0, 0}}));
        ASSERT_EQ(creates.size(), 1u) << "only the log's own file open";
        EXPECT_EQ(creates[0].text, LogPath);
    } else {
        // One call and an empty log together mean that a name which is no device must not even
        // cause the log file to be opened.
        ASSERT_EQ(creates.size(), 1u);
        const fake::Call &call = creates[0];
        EXPECT_EQ(call.args[0], fake::Address(name));
        EXPECT_EQ(call.args[1], 0x80000000u);
        EXPECT_EQ(call.args[2], 1u);
        EXPECT_EQ(call.args[3], fake::Address(&security));
        EXPECT_EQ(call.args[4], 2u);
        EXPECT_EQ(call.args[5], 0x40000000u);
        EXPECT_EQ(call.args[6], fake::Address(template_));
        EXPECT_EQ(handle, AsHandle(fake::platform.passHandle));
        // The caller has to see the error kernel32 left, so nothing may overwrite it on the way
        // back.
        EXPECT_EQ(fake::platform.lastError, fake::platform.passError);
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(deviceTable[0].portHandle, nullptr);
    }
}

// Letter case is ignored, but otherwise the whole name has to match: the prefix is required, a
// trailing space spoils it, and the .vxd ending goes with the second name only.
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNames,
    ::testing::Values(NameCase{"\\\\.\\Commsbep", true}, NameCase{"\\\\.\\COMMSBEP", true},
                      NameCase{"\\\\.\\cOmMsBeP", true}, NameCase{"\\\\.\\Vcomsbep.vxd", true},
                      NameCase{"\\\\.\\VCOMSBEP.VXD", true}, NameCase{"\\\\.\\vcomSBEP.Vxd", true},
                      NameCase{"Commsbep", false}, NameCase{"Vcomsbep.vxd", false},
                      NameCase{"\\\\.\\Commsbep ", false}, NameCase{"\\\\.\\Vcomsbep.vxd ", false},
                      NameCase{"\\\\.\\Commsbep.vxd", false}, NameCase{"\\\\.\\Vcomsbep", false},
                      NameCase{"", false}, NameCase{nullptr, false}),
    [](const ::testing::TestParamInfo<NameCase> &info) {
        // The index keeps the names unique, which GoogleTest requires; the device names themselves
        // contain characters it does not accept.
        return std::string(info.param.isDevice ? "device" : "other") + std::to_string(info.index);
    });

class Slots : public BridgeTest {};

TEST_F(Slots, SixteenHandlesThenErrorFourWithoutLogLine)
{
    // Both names draw on the same table, so alternating them still fills slots 0 to 15 in order.
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(OpenDevice(i % 2 ? "\\\\.\\Vcomsbep.vxd" : "\\\\.\\Commsbep"),
                                                     static_cast<Handle>(&deviceTable[i]));
    auto lines = Log();
    ASSERT_EQ(lines.size(), 16u);
    // The second field of a create line is the slot number and not a handle value.
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(lines[i], (LogLine{"create-v3", i, 0}));

    Mark();
    fake::platform.lastError = Sentinel;
    // All sixteen slots are taken. The request fails in the bridge itself, with error 4, and must
    // not fall through to kernel32, which could not open the device either.
    EXPECT_EQ(OpenDevice(), harlune::InvalidHandle);
    EXPECT_EQ(fake::platform.lastError, 4u);
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(fake::platform.CallsOf(Fn::CreateFileA).empty()) << "nothing passed on, nothing logged";
}

TEST_F(Slots, FreedSlotIsTakenAgainWithTheSameAddress)
{
    Handle handles[16];
    // Filling the table leaves no other free slot, so after one close the next open can succeed
    // only by reusing slot 5. Its handle is the same as before because a handle is the address of
    // a slot.
    for (Handle &handle : handles) handle = OpenDevice();
    ASSERT_TRUE(BridgeCloseHandle(handles[5]));
    Mark();
    EXPECT_EQ(OpenDevice(), handles[5]);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 5, 0}}));
    EXPECT_EQ(OpenDevice(), harlune::InvalidHandle);
}

TEST_F(Slots, TakingASlotClearsItsFlags)
{
    Handle device = OpenDevice();
    // The flags are planted by hand to show which step clears them: they survive the close as 0x0E
    // and become 0 only when the slot is taken again.
    Slot(device).openFlags = 0x0E;
    BridgeCloseHandle(device);
    EXPECT_EQ(deviceTable[0].openFlags, 0x0Eu) << "CloseHandle keeps the flags";
    OpenDevice();
    EXPECT_EQ(deviceTable[0].openFlags, 0u);
}

TEST_F(Slots, LookupAcceptsOnlyTheAddressOfAnInUseSlot)
{
    Handle device = OpenDevice();
    EXPECT_EQ(harlune::LookupDeviceSlot(device), &deviceTable[0]);
    EXPECT_EQ(harlune::LookupDeviceSlot(&deviceTable[1]), nullptr) << "free slot";
    // An address inside a slot is refused even though the slot is in use; only its exact start
    // counts as a handle. The next check uses the address just past the sixteen slots.
    EXPECT_EQ(harlune::LookupDeviceSlot(reinterpret_cast<char *>(&deviceTable[0]) + 4), nullptr);
    EXPECT_EQ(harlune::LookupDeviceSlot(&deviceTable[16]), nullptr);
    EXPECT_EQ(harlune::LookupDeviceSlot(nullptr), nullptr);
    EXPECT_EQ(harlune::LookupDeviceSlot(harlune::InvalidHandle), nullptr);
}

class CloseHandleOnDevice : public BridgeTest {};

TEST_F(CloseHandleOnDevice, FreesTheSlotAndTheSecondCloseGoesToKernel32)
{
    Handle device = OpenDevice();
    Mark();
    fake::platform.lastError = Sentinel;
    EXPECT_EQ(BridgeCloseHandle(device), 1);
    // A close that the bridge handles itself leaves the last error alone, so the sentinel must
    // still be there.
    EXPECT_EQ(fake::platform.lastError, Sentinel);
    EXPECT_TRUE(fake::platform.calls.empty()) << "no port: no call at all, no log line";
    EXPECT_EQ(deviceTable[0].portHandle, nullptr);

    // The slot is free now, so the same value is no longer a device handle and is passed on like
    // any other. Kernel32 does not know it and answers with error 6.
    EXPECT_EQ(BridgeCloseHandle(device), 0);
    auto closes = fake::platform.CallsOf(Fn::CloseHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], fake::Address(device));
    EXPECT_EQ(fake::platform.lastError, 6u) << "kernel32's own answer";
}

TEST_F(CloseHandleOnDevice, ClosesAnOpenPortWithoutTouchingTheLinesAndIgnoresItsResult)
{
    for (bool portCloseFails : {false, true}) {
        SCOPED_TRACE(portCloseFails);
        // Both rounds run inside one test, so the fixture has to be set up again by hand or the
        // second would start with the slots and calls of the first.
        SetUp();
        Handle device = OpenDevice();
        // The port is written straight into the slot, so no open request and none of its serial
        // calls come into play.
        Slot(device).portHandle = AsHandle(0x4440);
        Slot(device).openFlags = 0x04;
        if (portCloseFails) fake::platform.Fail(Fn::CloseHandle, 6);
        Mark();
        // The slot is freed and success returned even when closing the port fails with error 6.
        EXPECT_EQ(BridgeCloseHandle(device), 1);
        EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{});
        auto closes = fake::platform.CallsOf(Fn::CloseHandle);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].args[0], 0x4440u);
        EXPECT_TRUE(fake::platform.CallsOf(Fn::EscapeCommFunction).empty());
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(deviceTable[0].portHandle, nullptr);
        EXPECT_EQ(deviceTable[0].openFlags, 0x04u);
    }
}

TEST_F(CloseHandleOnDevice, OtherHandlesGoToKernel32)
{
    fake::platform.passResult = 1;
    EXPECT_EQ(BridgeCloseHandle(AsHandle(0x88)), 1);
    auto closes = fake::platform.CallsOf(Fn::CloseHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], 0x88u);
}

class RequestFrame : public BridgeTest {};

TEST_F(RequestFrame, HandlesThatAreNotBridgeHandlesGoToKernel32WithEveryArgument)
{
    Handle device = OpenDevice();
    BridgeCloseHandle(device);
    // Four ways not to be a bridge handle: a device already closed, a foreign value, the address
    // of a slot never taken, and null.
    const Handle others[] = {device, AsHandle(0x88), &deviceTable[3], nullptr};
    for (Handle other : others) {
        Mark();
        char input[4], output[4];
        // The count starts at 77 and must still be 77 afterwards, which shows that the bridge does
        // not write to it when it passes a request on.
        std::uint32_t returned = 77, overlapped = 0;
        fake::platform.passResult = 1;
        EXPECT_EQ(BridgeDeviceIoControl(other, harlune::VersionCode, input, 4, output, 4, &returned,
                                        &overlapped),
                  1);
        auto calls = fake::platform.CallsOf(Fn::DeviceIoControl);
        ASSERT_EQ(calls.size(), 1u);
        const std::uint32_t expected[8] = {fake::Address(other), harlune::VersionCode, fake::Address(input), 4,
                                           fake::Address(output), 4, fake::Address(&returned),
                                           fake::Address(&overlapped)};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(calls[0].args[i], expected[i]) << "argument " << i;
        EXPECT_EQ(returned, 77u);
        EXPECT_TRUE(Log().empty());
    }
}

TEST_F(RequestFrame, UnsupportedCodesGiveFiftyBetweenIoctlAndResult)
{
    const std::uint32_t codes[] = {harlune::UnsupportedCode, 0x220008, 0x22002F, 0x220003,
                                   0x220009, 0x00000000, 0xFFFFFFFF, 0x230007};
    Handle device = OpenDevice();
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(code);
        // With a single fill value, a stray write of that same value would go unnoticed; running
        // with both 0x00 and 0xFF exposes it.
        for (std::uint8_t fill : {0x00, 0xFF}) {
            Mark();
            std::uint8_t buffer[64];
            std::memset(buffer, fill, sizeof buffer);
            Outcome outcome = Ioctl(device, code, buffer, 36, buffer, sizeof buffer);
            EXPECT_EQ(outcome.ok, 0);
            EXPECT_EQ(outcome.lastError, 50u);
            EXPECT_EQ(outcome.bytesReturned, 0u);
            // An ioctl line carries the code and the input size, here 36; a result line carries
            // the code and the final status.
            EXPECT_EQ(Log(), (std::vector<LogLine>{{"ioctl", code, 36}, {"result", code, 50}}));
            EXPECT_EQ(fake::platform.SerialSequence(), std::vector<Fn>{});
            for (std::uint8_t byte : buffer) ASSERT_EQ(byte, fill);
        }
    }
}

TEST_F(RequestFrame, SuccessLeavesZeroAsLastErrorAndOnlyTheVersionSetsACount)
{
    Handle device = OpenDevice();
    for (std::uint8_t fill : {0x00, 0xFF}) {
        Mark();
        std::uint8_t output[8];
        std::memset(output, fill, sizeof output);
        Outcome outcome = Ioctl(device, harlune::VersionCode, nullptr, 0, output, 0, fill ? 0xFFFFFFFF : 0);
        EXPECT_EQ(outcome.ok, 1);
        EXPECT_EQ(outcome.lastError, 0u);
        EXPECT_EQ(outcome.bytesReturned, 4u);
        // The version is stored low byte first, so 00 02 02 00 reads as 0x00020200. The last four
        // bytes keep the fill, which shows that exactly four were written.
        EXPECT_EQ(std::vector<std::uint8_t>(output, output + 8),
                  (std::vector<std::uint8_t>{0x00, 0x02, 0x02, 0x00, fill, fill, fill, fill}));
        EXPECT_EQ(Log(), (std::vector<LogLine>{{"ioctl", harlune::VersionCode, 0},
                                               {"result", harlune::VersionCode, 0}}));
        ASSERT_FALSE(fake::platform.calls.empty());
        // Writing the result line makes Win32 calls that can change the last error, so the status
        // has to be set after them.
        EXPECT_EQ(fake::platform.calls.back().fn, Fn::SetLastError) << "the very last call";
        EXPECT_EQ(fake::platform.calls.back().args[0], 0u);
    }
}

TEST_F(RequestFrame, StatusBecomesTheLastErrorAfterTheResultLine)
{
    Handle device = OpenDevice();
    Mark();
    Outcome outcome = Ioctl(device, harlune::VersionCode, nullptr, 0, nullptr, 0);
    EXPECT_EQ(outcome.ok, 0);
    EXPECT_EQ(outcome.lastError, 87u);
    EXPECT_EQ(outcome.bytesReturned, 0u);
    const auto &calls = fake::platform.calls;
    // The indexes below count back from the end of the list, so a list that is too short must stop
    // the test here.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 1].fn, Fn::SetLastError);
    EXPECT_EQ(calls[calls.size() - 1].args[0], 87u);
    EXPECT_EQ(calls[calls.size() - 2].fn, Fn::CloseHandle) << "the result line is written first";
}

TEST_F(RequestFrame, NullBytesReturnedPointerIsAllowed)
{
    Handle device = OpenDevice();
    std::uint32_t version = 0;
    EXPECT_EQ(BridgeDeviceIoControl(device, harlune::VersionCode, nullptr, 0, &version, 4, nullptr, nullptr), 1);
    EXPECT_EQ(version, harlune::InterfaceVersion);
}

} // namespace
} // namespace bridgetest
