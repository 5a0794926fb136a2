// The communication log: where it goes, the form of its lines, one open-write-
// close per line, and rotation at a process's first event.
#include "bridge_test.h"

#include <cstring>

namespace bridgetest {
namespace {

using harlune::LogEvent;

// These tests call LogEvent directly or through a device open, then read the result back from the
// fake platform's recorded calls and in-memory files.
class LogLines : public BridgeTest {};

TEST_F(LogLines, FormatAndValues)
{
    // Ticks and process ids print as unpadded decimal, the two values as eight lower-case hex
    // digits, and the line ends in CR LF. So 0x051234 becomes 00051234, while tick 0 stays a
    // single 0.
    struct Case {
        std::uint32_t tick, pid;
        const char *tag;
        std::uint32_t value1, value2;
        const char *line;
    };
    const Case cases[] = {
        {1234567, 4242, "ioctl", 0x220007, 36, "1234567 pid=4242 ioctl 00220007 00000024\r\n"},
        {0, 0, "rx", 0, 0, "0 pid=0 rx 00000000 00000000\r\n"},
        {4294967295u, 4294967295u, "purge-open-fault", 0xFFFFFFFF, 0xECEC0017,
         "4294967295 pid=4294967295 purge-open-fault ffffffff ecec0017\r\n"},
        {17, 8, "tx-header", 6, 0x051234, "17 pid=8 tx-header 00000006 00051234\r\n"},
    };
    for (const Case &c : cases) {
        // Starting afresh for each case matters because the whole file is compared; without it the
        // lines of earlier cases would still be there.
        SetUp();
        fake::platform.tick = c.tick;
        fake::platform.processId = c.pid;
        LogEvent(c.tag, c.value1, c.value2);
        EXPECT_EQ(fake::platform.files[LogPath], c.line);
    }
    // Both numbers take ten digits and the tag sixteen: 10 + 5 for " pid=" + 10 + 1 + 16 + 1 + 8 +
    // 1 + 8 + 2 for CR LF = 62.
    EXPECT_EQ(std::strlen(cases[2].line), 62u) << "the longest line";
}

TEST_F(LogLines, EachLineIsOneAppendOnlyOpenOneWriteAndOneClose)
{
    // Uses up the one-time set-up before Mark, so that the counts below cover just the two plain
    // lines.
    LogEvent("create-v3", 0, 0);
    Mark();
    LogEvent("ioctl", 0x22002B, 0);
    LogEvent("result", 0x22002B, 0);
    auto opens = fake::platform.CallsOf(Fn::CreateFileA);
    auto writes = fake::platform.CallsOf(Fn::WriteFile);
    auto closes = fake::platform.CallsOf(Fn::CloseHandle);
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(writes.size(), 2u);
    ASSERT_EQ(closes.size(), 2u);
    // The args follow the Win32 parameter order: access, sharing (3 is read and write), security,
    // disposition, attributes, template. Matching the write and the close against the result of
    // the same open shows that no handle is kept from one line to the next.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(opens[i].text, LogPath);
        EXPECT_EQ(opens[i].args[1], 4u) << "FILE_APPEND_DATA alone";
        EXPECT_EQ(opens[i].args[2], 3u);
        EXPECT_EQ(opens[i].args[3], 0u);
        EXPECT_EQ(opens[i].args[4], 4u) << "OPEN_ALWAYS";
        EXPECT_EQ(opens[i].args[5], 0x80u);
        EXPECT_EQ(opens[i].args[6], 0u);
        EXPECT_EQ(writes[i].args[0], opens[i].result);
        EXPECT_EQ(closes[i].args[0], opens[i].result);
    }
    // Only the length is compared, 39 bytes here, so the tick matters just for its four digits.
    EXPECT_EQ(writes[0].args[2], std::strlen("1001 pid=4242 ioctl 0022002b 00000000\r\n"));
    EXPECT_EQ(fake::platform.CallsOf(Fn::GetEnvironmentVariableA).size(), 0u) << "set up once";
    // Both lines pass through the once-guard, yet neither looks at the environment again, because
    // the guarded set-up already ran for "create-v3".
    EXPECT_EQ(fake::platform.CallsOf(Fn::InitOnceExecuteOnce).size(), 2u);
}

TEST_F(LogLines, FirstEventCreatesBothFoldersAndTheLog)
{
    OpenDevice();
    auto folders = fake::platform.CallsOf(Fn::CreateDirectoryA);
    // The order counts: CreateDirectoryA makes a single level, so the parent has to exist before
    // the log folder can be made inside it.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].text, "C:\\Users\\tech\\AppData\\Local\\Morvask");
    EXPECT_EQ(folders[1].text, LogFolder);
    EXPECT_EQ(folders[0].args[1], 0u) << "default security";
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 0, 0}}));
}

TEST_F(LogLines, ALostLineDoesNotStopLaterLines)
{
    LogEvent("create-v3", 0, 0);
    // Error 32 is a sharing violation, as when another program holds the log. The "ioctl" line is
    // dropped without a retry, and "result" opens the file anew and gets through.
    fake::platform.Fail(Fn::CreateFileA, 32, 1, true);
    LogEvent("ioctl", 1, 2);
    LogEvent("result", 1, 0);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 0, 0}, {"result", 1, 0}}));
}

TEST_F(LogLines, ADeletedLogIsCreatedAgainByTheNextLine)
{
    LogEvent("create-v3", 0, 0);
    // With OPEN_ALWAYS the next line makes the file again without repeating the set-up, so the new
    // file holds that line alone.
    fake::platform.files.erase(LogPath);
    LogEvent("ioctl", 1, 2);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"ioctl", 1, 2}}));
}

// Where the log goes, by the environment the process sees. An empty expected
// folder means that logging stays off.
struct RootCase {
    const char *what;
    int localAppDataLength; // -1: unset
    // The length includes the trailing backslash: 30 means 29 characters of path and the
    // separator.
    int tempLength;         // -1: GetTempPathA fails
    // Read only when logs is true; in the rows without a log it has no effect on the checks.
    bool useTemp;
    bool logs;
};

// GoogleTest finds this by argument-dependent lookup and shows the label in place of the raw bytes
// of the struct.
void PrintTo(const RootCase &c, std::ostream *out)
{
    *out << c.what;
}

// Builds a path of exactly the given length: RootOf(40, 'L') is "C:\" and 37 letters. The length
// must be at least 3, or the unsigned subtraction wraps round.
std::string RootOf(int length, char letter)
{
    std::string root = "C:\\";
    root.append(static_cast<std::size_t>(length) - root.size(), letter);
    return root;
}

class LogRoot : public BridgeTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(LogRoot, RootFolderRules)
{
    const RootCase &c = GetParam();
    auto &platform = fake::platform;
    platform.environment.clear();
    std::string local = c.localAppDataLength > 0 ? RootOf(c.localAppDataLength, 'L') : "";
    // Length 0 sets the variable to an empty string, while -1 leaves it out; the two are separate
    // cases with the same outcome.
    if (c.localAppDataLength >= 0) platform.environment["LOCALAPPDATA"] = local;
    std::string temp = c.tempLength > 0 ? RootOf(c.tempLength - 1, 'T') + "\\" : "";
    if (c.tempLength < 0) platform.Fail(Fn::GetTempPathA, 5);
    else platform.tempPath = temp;
    // The roots must exist in the fake file system, since the bridge creates just the two folders
    // below them.
    platform.folders.insert(fake::Normal(local));
    platform.folders.insert(fake::Normal(temp.substr(0, temp.size() ? temp.size() - 1 : 0)));

    Handle device = OpenDevice();
    EXPECT_EQ(device, static_cast<Handle>(&harlune::deviceTable[0])) << "the device works either way";
    EXPECT_EQ(Ioctl(device, harlune::VersionCode, nullptr, 0, &platform.tick).lastError, 0u);

    auto folders = platform.CallsOf(Fn::CreateDirectoryA);
    // With logging off, not even an attempt to create a folder or open a file is allowed.
    if (!c.logs) {
        EXPECT_TRUE(folders.empty());
        EXPECT_TRUE(platform.CallsOf(Fn::CreateFileA).empty());
        return;
    }
    // The temporary root keeps its own backslash, so the expected paths hold two in a row before
    // "Morvask".
    std::string root = c.useTemp ? temp : local;
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].text, root + "\\Morvask") << "the root text is used as the system returns it";
    EXPECT_EQ(folders[1].text, root + "\\Morvask\\Harlune Bridge");
    std::string path = root + "\\Morvask\\Harlune Bridge\\bridge.log";
    EXPECT_EQ(platform.CallsOf(Fn::CreateFileA).front().text, path);
    EXPECT_EQ(Log(path), (std::vector<LogLine>{{"create-v3", 0, 0},
                                               {"ioctl", harlune::VersionCode, 0},
                                               {"result", harlune::VersionCode, 0}}));
}

// Two limits meet here. A LOCALAPPDATA value of 260 characters does not fit and counts as absent,
// so the temporary folder is used. One of 259 is read but exceeds the 180 allowed for a root, and
// then logging is off with no fallback, although a short temporary folder is available. Tests are
// named by index because the labels contain spaces and punctuation, which GoogleTest does not
// accept in names.
INSTANTIATE_TEST_SUITE_P(
    Roots, LogRoot,
    ::testing::Values(RootCase{"local app data", 40, 30, false, true},
                      RootCase{"unset: temporary folder", -1, 30, true, true},
                      RootCase{"empty: temporary folder", 0, 30, true, true},
                      RootCase{"259 characters fit, but exceed 180", 259, 30, false, false},
                      RootCase{"260 characters do not fit", 260, 30, true, true},
                      RootCase{"180 characters", 180, 30, false, true},
                      RootCase{"181 characters: no log", 181, 30, false, false},
                      RootCase{"temporary folder of 180", -1, 180, true, true},
                      RootCase{"temporary folder of 181", -1, 181, true, false},
                      RootCase{"temporary folder of 260", -1, 260, true, false},
                      RootCase{"neither", -1, -1, true, false}),
    [](const ::testing::TestParamInfo<RootCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(LogLines, SetUpRunsOnceEvenWhenItTurnedLoggingOff)
{
    fake::platform.environment.clear();
    fake::platform.Fail(Fn::GetTempPathA, 5);
    LogEvent("create-v3", 0, 0);
    // A usable folder turns up too late: the failed set-up counts as done, so the second event
    // neither looks again nor writes.
    fake::platform.environment["LOCALAPPDATA"] = "C:\\Users\\tech\\AppData\\Local";
    LogEvent("ioctl", 0, 0);
    EXPECT_TRUE(fake::platform.files.empty());
    EXPECT_EQ(fake::platform.CallsOf(Fn::GetEnvironmentVariableA).size(), 1u);
}

class LogRotation : public BridgeTest {};

TEST_F(LogRotation, OnlyALogAboveFiveMebibytesMovesAsideAtTheFirstEvent)
{
    const std::string rotated = std::string(LogPath) + ".1";
    struct Case {
        std::size_t size;
        bool olderRotated;
        bool rotates;
    };
    // 5242880 is 5 * 1024 * 1024, and a log of exactly that size stays; one byte more moves it.
    // The rows with an older rotated file show that it is replaced on a move and left alone
    // otherwise.
    const Case cases[] = {{0, false, false}, {5242880, true, false}, {5242881, false, true},
                          {5242881, true, true}, {6000000, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        auto &files = fake::platform.files;
        fake::platform.folders.insert("C:\\Users\\tech\\AppData\\Local\\Morvask");
        fake::platform.folders.insert(LogFolder);
        files[LogPath] = std::string(c.size, 'x');
        if (c.olderRotated) files[rotated] = "older";
        OpenDevice();
        auto moves = fake::platform.CallsOf(Fn::MoveFileExA);
        if (c.rotates) {
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_EQ(moves[0].text, LogPath);
            EXPECT_EQ(moves[0].text2, rotated);
            EXPECT_EQ(moves[0].args[2], 1u) << "MOVEFILE_REPLACE_EXISTING";
            EXPECT_EQ(files[rotated].size(), c.size);
            // The event that triggers the move is written after it, so it opens the new log.
            EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 0, 0}}));
        } else {
            EXPECT_TRUE(moves.empty());
            EXPECT_EQ(files[LogPath].size(), c.size + std::strlen("1000 pid=4242 create-v3 00000000 00000000\r\n"));
            if (c.olderRotated) EXPECT_EQ(files[rotated], "older");
        }
    }
}

TEST_F(LogRotation, ALogThatGrowsDuringAProcessRotatesOnlyInTheNextProcess)
{
    OpenDevice();
    // Takes the log over the limit after the size check has been made, so the second open just
    // appends.
    fake::platform.files[LogPath].append(5242881, 'x');
    OpenDevice();
    EXPECT_TRUE(fake::platform.CallsOf(Fn::MoveFileExA).empty());

    harlune::ResetLogForTests(); // a new process
    OpenDevice();
    EXPECT_EQ(fake::platform.CallsOf(Fn::MoveFileExA).size(), 1u);
    // The value 2 belongs to the third open: the reset restarts the log but leaves the two earlier
    // devices open.
    EXPECT_EQ(Log(), (std::vector<LogLine>{{"create-v3", 2, 0}}));
}

TEST_F(LogRotation, AFailedMoveLeavesTheLogToGrowOn)
{
    fake::platform.folders.insert("C:\\Users\\tech\\AppData\\Local\\Morvask");
    fake::platform.folders.insert(LogFolder);
    fake::platform.files[LogPath] = std::string(5242881, 'x');
    // When the old log cannot be moved, the event is still written, at the end of the oversized
    // file.
    fake::platform.Fail(Fn::MoveFileExA, 32);
    OpenDevice();
    EXPECT_EQ(fake::platform.files[LogPath].size(),
              5242881 + std::strlen("1000 pid=4242 create-v3 00000000 00000000\r\n"));
}

} // namespace
} // namespace bridgetest
