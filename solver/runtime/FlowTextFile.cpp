// Loading a whole file into the pool, storing text, and replacing a file only when its new
// contents differ, by one rename.
#include "solver/runtime/FlowTextFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
constexpr FlowUint64 kFirstChunkBytes = 8192u;

struct Chunk
{
    char* bytes;
    FlowUint64 length;
};

// The chunks' bytes exactly as read, NULs included, so a file reads the same whatever its size.
char* joinChunks(FlowStringPool* pool, const FlowArray<Chunk>& chunks)
{
    FlowUint64 total = 0u;
    for (const Chunk& chunk : chunks)
    {
        total += chunk.length;
    }
    char* text = FlowStringPoolAllocate(pool, total);
    FlowUint64 at = 0u;
    for (const Chunk& chunk : chunks)
    {
        std::memcpy(text + at, chunk.bytes, chunk.length);
        at += chunk.length;
    }
    text[at] = '\0';
    return text;
}

bool isRegularFile(const char* path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error) && !error;
}

// 1 identical, 0 different.
int sameBytes(std::FILE* a, std::FILE* b)
{
    char bufferA[4096];
    char bufferB[4096];
    for (;;)
    {
        size_t readA = std::fread(bufferA, 1, sizeof(bufferA), a);
        size_t readB = std::fread(bufferB, 1, sizeof(bufferB), b);
        if (readA != readB || std::memcmp(bufferA, bufferB, readA) != 0)
        {
            return 0;
        }
        if (readA < sizeof(bufferA))
        {
            return std::ferror(a) || std::ferror(b) ? 0 : 1;
        }
    }
}
} // namespace

char* FlowTextFileLoad(FlowStringPool* pool, const char* path)
{
    // A folder opens like a file but reads as an error; only regular files hold text.
    std::FILE* file = path && isRegularFile(path) ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
    {
        return nullptr;
    }
    FlowArray<Chunk> chunks;
    for (FlowUint64 chunkBytes = kFirstChunkBytes;; chunkBytes *= 2u)
    {
        char* chunk = FlowStringPoolAllocate(pool, chunkBytes);
        size_t read = std::fread(chunk, 1, chunkBytes, file);
        chunk[read] = '\0';
        chunks.pushBack(Chunk{chunk, read});
        if (read < chunkBytes)
        {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
    {
        return nullptr;
    }
    return chunks.size == 1u ? chunks[0].bytes : joinChunks(pool, chunks);
}

int FlowTextFileStore(const char* text, const char* path)
{
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (file == nullptr)
    {
        return -1;
    }
    size_t length = text ? std::strlen(text) : 0u;
    size_t written = length != 0u ? std::fwrite(text, 1, length, file) : 0u;
    int closed = std::fclose(file);
    if (written != length)
    {
        return -1;
    }
    return closed;
}

int FlowTextFileTestOpen(const char* path)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
    {
        return 0;
    }
    std::fclose(file);
    return 1;
}

int FlowTextFileRemove(const char* path)
{
    return std::remove(path);
}

int FlowTextFileRename(const char* from, const char* to)
{
    return std::rename(from, to);
}

int FlowTextFileDiffAndWriteIfModified(const char* path, const char* tempPath)
{
    std::FILE* current = std::fopen(path, "rb");
    std::FILE* replacement = std::fopen(tempPath, "rb");
    int identical = (current && replacement) ? sameBytes(current, replacement) : 0;
    if (current)
    {
        std::fclose(current);
    }
    if (replacement)
    {
        std::fclose(replacement);
    }
    if (identical)
    {
        std::remove(tempPath);
        return 0;
    }
    if (replacement == nullptr)
    {
        return 0; // nothing complete to put in path's place
    }
    // One rename replaces path in a single step; the old file is never removed beforehand.
    std::error_code error;
    std::filesystem::rename(tempPath, path, error);
    return error ? 0 : 1;
}
