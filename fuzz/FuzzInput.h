// What the fuzz targets share: an invariant check that aborts (so libFuzzer
// reports it as a crash with the input that broke it), and a reader that cuts
// the fuzzer's bytes into the arguments of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SerialLink.h"

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_at >= m_size; }

    // The next byte, 0 once the input is used up.
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }

    // A command code 0 ... 99 from two bytes, read as digits when they are
    // digits, so that seeds can say "13" for code 13.
    int Code() {
        const int tens = static_cast<uint8_t>(Byte() - '0') % 10;
        const int units = static_cast<uint8_t>(Byte() - '0') % 10;
        return tens * 10 + units;
    }

    // A reply buffer as the link leaves it after status 1: up to 12 bytes as
    // they came, "+" where none came, and a 0.
    void Reply(char* reply) {
        for (int i = 0; i < kFrameSize; ++i) reply[i] = Empty() ? '+' : static_cast<char>(Byte());
        reply[kFrameSize] = 0;
    }

    // Up to `count` bytes (all that is left when count is SIZE_MAX).
    std::string Bytes(std::size_t count = SIZE_MAX) {
        const std::size_t n = count < m_size - m_at ? count : m_size - m_at;
        std::string bytes(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return bytes;
    }

    // Bytes up to (not including) the next `stop` byte, which is consumed.
    std::string Until(char stop) {
        std::string bytes;
        while (!Empty()) {
            const char c = static_cast<char>(Byte());
            if (c == stop) break;
            bytes += c;
        }
        return bytes;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};
