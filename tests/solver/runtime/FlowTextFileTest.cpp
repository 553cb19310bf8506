/*
 * Checks loading, storing, renaming, removing and conditionally replacing text files, using real
 * files in a scratch folder. The fixture's write and read helpers prepare and inspect files
 * without the functions under test, so an error in one of those cannot hide an error in another.
 * Loaded texts are requested from a string pool that lives as long as the test.
 */
#include "solver/runtime/FlowTextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace
{
class TextFileTest : public ::testing::Test
{
protected:
    testsupport::ScratchFolder dir{"velmoran_textfile_" + testsupport::currentTestFileName()};
    FlowStringPool* pool = FlowStringPoolCreate();

    void TearDown() override { FlowStringPoolDestroy(pool); }

    std::string path(const char* name) const { return (dir / name).string(); }

    static void write(const std::string& file, const std::string& bytes)
    {
        // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of
        // the statement, so the file is complete before anything else opens it.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    static std::string read(const std::string& file)
    {
        // A missing file also yields an empty string, so callers that care must check for
        // existence separately.
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
};
} // namespace

TEST_F(TextFileTest, LoadsWholeFilesAcrossChunkBoundaries)
{
    // The sizes lie on both sides of 8192, and 30000 needs several chunks.
    for (size_t size : {size_t(0), size_t(5), size_t(8191), size_t(8192), size_t(8193), size_t(30000)})
    {
        SCOPED_TRACE(size);
        std::string content(size, 'a');
        for (size_t i = 0; i < size; i++)
        {
            // 26 does not divide 8192, so the second chunk starts with 'c', not 'a', and a
            // repeated or misplaced chunk shows up in the comparison.
            content[i] = char('a' + i % 26);
        }
        write(path("in.txt"), content);
        char* text = FlowTextFileLoad(pool, path("in.txt").c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), content);
    }
    EXPECT_EQ(FlowTextFileLoad(pool, path("missing.txt").c_str()), nullptr);
}

TEST_F(TextFileTest, NulBytesStayWhereTheFileHasThem)
{
    // A NUL in the first chunk of a file over one chunk long: the text must not go on with the
    // later chunks as if the NUL's chunk ended there.
    for (size_t size : {size_t(100), size_t(20000)})
    {
        SCOPED_TRACE(size);
        std::string content(size, 'b');
        content[10] = '\0';
        write(path("nul.txt"), content);
        const char* text = FlowTextFileLoad(pool, path("nul.txt").c_str());
        ASSERT_NE(text, nullptr);
        // The first comparison stops at the NUL, as any C string reader would; the next one passes
        // the size to see the bytes behind it.
        EXPECT_EQ(std::string(text), std::string(10, 'b'));
        EXPECT_EQ(std::string(text, size), content) << "every byte as read";
    }
}

TEST_F(TextFileTest, FolderIsNoText)
{
    fs::create_directories(dir / "folder");
    // Some platforms let a folder be opened for reading and fail only at the first read, so a
    // successful open is not enough.
    EXPECT_EQ(FlowTextFileLoad(pool, path("folder").c_str()), nullptr);
    EXPECT_EQ(FlowTextFileLoad(pool, nullptr), nullptr);
}

TEST_F(TextFileTest, StoreReplacesTheFileAndReportsFailure)
{
    // The old text is longer than the new one: without truncation the file would read "new
    // contents that are longer".
    write(path("out.txt"), "old contents that are longer");
    EXPECT_EQ(FlowTextFileStore("new", path("out.txt").c_str()), 0);
    EXPECT_EQ(read(path("out.txt")), "new");
    EXPECT_EQ(FlowTextFileStore(nullptr, path("out.txt").c_str()), 0);
    EXPECT_EQ(read(path("out.txt")), "");
    EXPECT_NE(FlowTextFileStore("x", path("no/such/folder/out.txt").c_str()), 0)
        << "a file that cannot be opened is not reported as written";

    // This function returns 1 for success, unlike store, rename and remove, which return 0.
    EXPECT_EQ(FlowTextFileTestOpen(path("out.txt").c_str()), 1);
    EXPECT_EQ(FlowTextFileTestOpen(path("missing.txt").c_str()), 0);
    EXPECT_EQ(FlowTextFileRename(path("out.txt").c_str(), path("moved.txt").c_str()), 0);
    EXPECT_EQ(FlowTextFileRemove(path("moved.txt").c_str()), 0);
    EXPECT_NE(FlowTextFileRemove(path("moved.txt").c_str()), 0);
}

TEST_F(TextFileTest, DiffAndWriteIfModified)
{
    const std::string target = path("shader.txt");
    const std::string temp = path("shader.tmp");
    struct Case
    {
        const char* name;
        const char* current;     // null: no file at path
        const char* replacement; // null: no temporary file
        // 1 means the target was replaced, 0 that it was left as it was.
        int result;
        const char* after;       // expected content at path (null: no file)
        bool tempRemains;
    };
    const Case cases[] = {
        {"identical", "same", "same", 0, "same", false},
        {"different", "old", "new", 1, "new", false},
        {"no file yet", nullptr, "new", 1, "new", false},
        {"temporary missing keeps the file", "old", nullptr, 0, "old", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error here, so the first pass needs no special
        // case.
        fs::remove(target);
        fs::remove(temp);
        if (c.current)
        {
            write(target, c.current);
        }
        if (c.replacement)
        {
            write(temp, c.replacement);
        }
        EXPECT_EQ(FlowTextFileDiffAndWriteIfModified(target.c_str(), temp.c_str()), c.result);
        ASSERT_EQ(fs::exists(target), c.after != nullptr);
        if (c.after)
        {
            EXPECT_EQ(read(target), c.after);
        }
        EXPECT_EQ(fs::exists(temp), c.tempRemains);
    }
}

TEST_F(TextFileTest, FailedReplacementKeepsBothFiles)
{
    // A non-empty folder at the target path: the rename cannot succeed, and nothing may be lost.
    const std::string target = path("target");
    fs::create_directories(target);
    write(target + "/keep.txt", "kept");
    const std::string temp = path("target.tmp");
    write(temp, "new");
    // The result is 0, the same as for identical files, so the return value alone does not reveal
    // a failed replacement. The surviving temporary file does.
    EXPECT_EQ(FlowTextFileDiffAndWriteIfModified(target.c_str(), temp.c_str()), 0);
    EXPECT_EQ(read(target + "/keep.txt"), "kept");
    EXPECT_EQ(read(temp), "new");
}
