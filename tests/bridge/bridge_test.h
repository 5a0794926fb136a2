// Shared fixture of the native bridge tests: a fresh fake machine and a freshly
// loaded bridge for every test, and short ways to drive and read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "exports.h"
#include "fake_platform.h"
#include "handlers.h"
#include "log.h"
#include "requests.h"
#include "status.h"

namespace bridgetest {

using fake::Bytes;
using fake::Fn;
using harlune::Handle;

constexpr std::uint32_t Sentinel = 0xdeadbeef;
extern const char *const LogFolder;
extern const char *const LogPath;

struct LogLine {
    std::string tag;
    std::uint32_t value1;
    std::uint32_t value2;
    bool operator==(const LogLine &other) const
    {
        return tag == other.tag && value1 == other.value1 && value2 == other.value2;
    }
};
void PrintTo(const LogLine &line, std::ostream *out);

// What one DeviceIoControl call on a bridge handle gave back.
struct Outcome {
    harlune::Bool ok;
    std::uint32_t lastError;
    std::uint32_t bytesReturned;
};

Handle AsHandle(std::uint32_t value);

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A device handle from the bridge's CreateFileA.
    Handle OpenDevice(const char *name = "\\\\.\\Commsbep");
    // One request with the last error preset to the sentinel and the
    // bytes-returned count preset to fill.
    Outcome Ioctl(Handle device, std::uint32_t code, void *input, std::uint32_t inputSize,
                  void *output = nullptr, std::uint32_t outputSize = 0,
                  std::uint32_t fill = 0xFFFFFFFFu);

    // The log's lines, parsed; every line must have the log's exact form.
    std::vector<LogLine> Log(const std::string &path = LogPath);
    // Forgets the log lines and recorded calls so far.
    void Mark();

    harlune::DeviceSlot &Slot(Handle device) { return *static_cast<harlune::DeviceSlot *>(device); }
};

// The records a client library passes, filled as the libraries fill them: a DCB
// whose only meaningful field is the baud rate, the port COM4, a 6-byte frame.
struct Caller {
    harlune::Dcb dcb;
    harlune::SerialConfigRecord config;
    harlune::TimingRecord timing;
    harlune::OpenPortRequest open;
    Bytes frame;
    harlune::FrameRequest frameRequest;
    Bytes reply;
    harlune::ReplyRecord replyRecord;
    harlune::QueueSizeRequest queues;
    harlune::Dcb readBack;
    harlune::SerialConfigRecord readBackRecord;
    std::uint32_t version;

    // The buffers of the next request.
    void *input;
    std::uint32_t inputSize;
    void *output;

    Caller();
    Caller(const Caller &) = delete;
    // Points input and output at the records that the request with code takes.
    void For(std::uint32_t code);
};

// A device handle, the caller's records and, when asked, an open COM4.
class PortTest : public BridgeTest {
protected:
    void SetUp() override;
    // Opens COM4 on the device with the flags (answering a wanted
    // acknowledgement), then forgets the calls and log lines so far.
    void OpenPort(std::uint32_t flags = 0);
    // The request with the caller's buffers for it.
    Outcome Run(std::uint32_t code);
    // The port the fake handed out last, and whether it is still open.
    bool PortStillOpen() const;

    Handle device = nullptr;
    Caller caller;
};

} // namespace bridgetest
