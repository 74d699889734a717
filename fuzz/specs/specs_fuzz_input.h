// Input of the specifications fuzzer: an 8-byte head, then the edit field's lines of
// specs_fuzz_line_length bytes each (control column first; a short last line is blank-filled).
//   bytes 0-1  specmax (16-bit, little-endian)     bytes 2-3  speclist (16-bit, little-endian)
//   byte 4     command line (taken modulo the line count, from 1)
//   byte 5     0: plain collection; n: VAR's collection with n field names
//   byte 6     line that has a shadow line (0: none)  byte 7  its shadow line number, as given
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int specs_fuzz_head_size = 8;
constexpr int specs_fuzz_line_length = 40;
constexpr int specs_fuzz_lines_max = 64;
constexpr int specs_fuzz_shadow_lines = 2;

struct specs_fuzz_head {
    int16_t specmax = 400;
    uint16_t speclist = 20000;
    uint8_t command = 1;
    uint8_t var_names = 0;
    uint8_t shadow_of = 0;
    uint8_t shadow_line = 0;
};

// Lays out a fuzzer input from a head and lines.
inline std::string specs_fuzz_encode(const specs_fuzz_head& head,
                                     const std::vector<std::string>& lines) {
    std::string out;
    auto u16 = [&](uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    };
    u16(static_cast<uint16_t>(head.specmax));
    u16(head.speclist);
    out += static_cast<char>(head.command);
    out += static_cast<char>(head.var_names);
    out += static_cast<char>(head.shadow_of);
    out += static_cast<char>(head.shadow_line);
    for (const std::string& line : lines) {
        std::string fixed = line.substr(0, specs_fuzz_line_length);
        fixed.resize(specs_fuzz_line_length, ' ');
        out += fixed;
    }
    return out;
}

// Reads the head of an input of at least specs_fuzz_head_size bytes.
inline specs_fuzz_head specs_fuzz_head_read(const uint8_t* data) {
    specs_fuzz_head head;
    head.specmax = static_cast<int16_t>(data[0] | (data[1] << 8));
    head.speclist = static_cast<uint16_t>(data[2] | (data[3] << 8));
    head.command = data[4];
    head.var_names = data[5];
    head.shadow_of = data[6];
    head.shadow_line = data[7];
    return head;
}
