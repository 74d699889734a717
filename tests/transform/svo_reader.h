// Reads a Velmo data file's bytes for the VAR tests, independently of the kit: the header
// counts, the descriptors of the fields in use (name area whole) and the values of the records.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/data_files.h"

struct svo_field {
    int position = 0, length = 0;
    std::string type, area; // the type string and the whole name area
    std::string name() const { return area.substr(0, area.find_first_of(" ")).substr(0, 8); }
};

struct svo_file {
    std::string bytes;
    int len = 0, m1 = 0, m = 0, l1 = 0, l2 = 0;
    int32_t n = 0, descriptor_position = 0, record_position = 0;
    std::vector<svo_field> fields;

    static int u16(const std::string& b, size_t at) {
        return static_cast<int16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
    }
    static int32_t u32(const std::string& b, size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(b[at + k]);
        return static_cast<int32_t>(v);
    }

    // The field named name, or -1.
    int field(const std::string& name) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name() == name) return static_cast<int>(i);
        return -1;
    }

    // The value of field name in observation j (1-based): MISSING_VALUE for a missing code.
    double value(const std::string& name, int j) const {
        const svo_field& f = fields.at(static_cast<size_t>(field(name)));
        const size_t at = static_cast<size_t>(record_position) +
                          static_cast<size_t>(j - 1) * static_cast<size_t>(len) +
                          static_cast<size_t>(f.position);
        const char* p = bytes.data() + at;
        switch (f.type[0]) {
        case '1': {
            int v = static_cast<unsigned char>(p[0]);
            return v == 255 ? MISSING_VALUE : v;
        }
        case '2': {
            int v = u16(bytes, at);
            return v == 32767 ? MISSING_VALUE : v;
        }
        case '4': {
            float v;
            memcpy(&v, p, 4);
            return v > 1e37f ? MISSING_VALUE : v;
        }
        default: {
            double v;
            memcpy(&v, p, 8);
            return v;
        }
        }
    }

    // The stored text of a string field in observation j.
    std::string text(const std::string& name, int j) const {
        const svo_field& f = fields.at(static_cast<size_t>(field(name)));
        const size_t at = static_cast<size_t>(record_position) +
                          static_cast<size_t>(j - 1) * static_cast<size_t>(len) +
                          static_cast<size_t>(f.position);
        return bytes.substr(at, static_cast<size_t>(f.length));
    }
};

inline svo_file svo_read(const std::string& path) {
    svo_file s;
    s.bytes = file_bytes_read(path);
    const std::string& b = s.bytes;
    if (b.size() < 64) return s;
    s.len = svo_file::u16(b, 16);
    s.m1 = svo_file::u16(b, 18);
    s.m = svo_file::u16(b, 20);
    s.n = svo_file::u32(b, 22);
    s.l1 = svo_file::u16(b, 26);
    s.l2 = svo_file::u16(b, 28);
    s.descriptor_position = svo_file::u32(b, 38);
    s.record_position = svo_file::u32(b, 42);
    for (int i = 0; i < s.m; ++i) {
        size_t at = static_cast<size_t>(s.descriptor_position) +
                    static_cast<size_t>(i) * static_cast<size_t>(s.l1 + s.l2);
        svo_field f;
        f.position = svo_file::u16(b, at);
        f.length = svo_file::u16(b, at + 2);
        f.type = b.substr(at + 4, static_cast<size_t>(s.l2 - 4));
        f.area = b.substr(at + static_cast<size_t>(s.l2), static_cast<size_t>(s.l1));
        s.fields.push_back(f);
    }
    return s;
}
