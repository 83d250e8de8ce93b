#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "panes/imagefile.h"

namespace {

namespace fs = std::filesystem;
using kv::WriteFileBytes;

class WriteFileBytesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kv-fileio-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::optional<std::string> Write(const fs::path& p, const std::string& bytes) {
        return WriteFileBytes(p.string(), bytes.data(), bytes.size());
    }

    fs::path dir_;
};

TEST_F(WriteFileBytesTest, CreatesAndReplaces) {
    const fs::path file = dir_ / "report";  // no extension is added
    EXPECT_EQ(Write(file, ""), std::nullopt);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(Read(file), "");

    EXPECT_EQ(Write(file, std::string("a long first text\r\n\0\xFF", 21)), std::nullopt);
    EXPECT_EQ(Read(file), std::string("a long first text\r\n\0\xFF", 21));
    EXPECT_EQ(Write(file, "short\r\n"), std::nullopt);
    EXPECT_EQ(Read(file), "short\r\n");
}

// Each of these fails for root as well.
TEST_F(WriteFileBytesTest, CannotCreate) {
    std::ofstream(dir_ / "plain") << "keep";
    for (const fs::path& p : {dir_ / "missing" / "x.txt", dir_ / "plain" / "x.txt", dir_}) {
        EXPECT_EQ(Write(p, "data"), "Cannot create file " + p.string()) << p;
    }
    EXPECT_EQ(Read(dir_ / "plain"), "keep");
}

TEST_F(WriteFileBytesTest, CannotCreateNamesTheFullPath) {
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    const auto message = Write("missing/x.txt", "data");
    fs::current_path(old);
    EXPECT_EQ(message, "Cannot create file " + (dir_ / "missing/x.txt").string());
}

TEST_F(WriteFileBytesTest, FullDeviceIsAWriteError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(Write("/dev/full", "data"), "Stream write error");
}

// A file-size limit stops the write part-way; the bytes before it stay. The limit is set in a
// child process so that it does not reach the other tests.
TEST_F(WriteFileBytesTest, FileSizeLimitKeepsWhatWasWritten) {
    const fs::path file = dir_ / "limited";
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        _exit(Write(file, bytes) == std::optional<std::string>("Stream write error") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(file), bytes.substr(0, 4096));
}

}  // namespace
