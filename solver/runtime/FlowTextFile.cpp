#include "solver/runtime/FlowTextFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
constexpr FlowUint64 kFirstChunkBytes = 8192u;

char* joinChunks(FlowStringPool* pool, const FlowArray<char*>& chunks)
{
    FlowUint64 total = 0u;
    for (char* chunk : chunks)
    {
        total += std::strlen(chunk);
    }
    char* text = FlowStringPoolAllocate(pool, total);
    FlowUint64 at = 0u;
    for (char* chunk : chunks)
    {
        FlowUint64 length = std::strlen(chunk);
        std::memcpy(text + at, chunk, length);
        at += length;
    }
    text[at] = '\0';
    return text;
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
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
    {
        return nullptr;
    }
    FlowArray<char*> chunks;
    for (FlowUint64 chunkBytes = kFirstChunkBytes;; chunkBytes *= 2u)
    {
        char* chunk = FlowStringPoolAllocate(pool, chunkBytes);
        size_t read = std::fread(chunk, 1, chunkBytes, file);
        chunk[read] = '\0';
        chunks.pushBack(chunk);
        if (read < chunkBytes)
        {
            break;
        }
    }
    std::fclose(file);
    return chunks.size == 1u ? chunks[0] : joinChunks(pool, chunks);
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
