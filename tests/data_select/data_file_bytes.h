// Lays down the bytes of a small Velmo data file: fields of type "8" (doubles) or "S" (text),
// names in a name area of 8 characters, no text lines.
#pragma once
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

struct test_field {
    std::string name; // at most 8 characters
    std::string type; // the type string, as wide as the file's type width
    int length;       // 8 for type "8"; the text length for type "S"
};

// One observation: a value per field, a number for type "8" and a text for type "S".
struct test_value {
    double number = 0;
    std::string text;
    test_value(double x) : number(x) {}
    test_value(const char* t) : text(t) {}
};

inline void bytes_put16(std::string& b, int v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>((v >> 8) & 0xff);
}

inline void bytes_put32(std::string& b, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
}

inline std::string data_file_bytes(const std::vector<test_field>& fields,
                                   const std::vector<std::vector<test_value>>& rows,
                                   int type_width = 4) {
    int m = static_cast<int>(fields.size());
    int len = 0;
    for (const auto& f : fields)
        len += f.length;
    int l1 = 8, l2 = 4 + type_width;
    int32_t descriptors = 64;
    int32_t records = descriptors + m * (l1 + l2);
    std::string b = "VELMO 62K DATA";
    bytes_put16(b, 0);
    bytes_put16(b, len);
    bytes_put16(b, m);
    bytes_put16(b, m);
    bytes_put32(b, static_cast<int32_t>(rows.size()));
    bytes_put16(b, l1);
    bytes_put16(b, l2);
    bytes_put16(b, 0);
    bytes_put16(b, 0);
    bytes_put32(b, descriptors);
    bytes_put32(b, descriptors);
    bytes_put32(b, records);
    b.resize(64, '\0');
    int position = 0;
    for (const auto& f : fields) {
        bytes_put16(b, position);
        bytes_put16(b, f.length);
        std::string type = f.type;
        type.resize(static_cast<size_t>(type_width), ' ');
        std::string name = f.name;
        name.resize(8, ' ');
        b += type + name;
        position += f.length;
    }
    for (const auto& row : rows) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].type[0] == 'S') {
                std::string text = row[i].text;
                text.resize(static_cast<size_t>(fields[i].length), ' ');
                b += text;
            } else {
                uint64_t bits = std::bit_cast<uint64_t>(row[i].number);
                for (int k = 0; k < 8; ++k)
                    b += static_cast<char>(bits >> (8 * k));
            }
        }
    }
    return b;
}
