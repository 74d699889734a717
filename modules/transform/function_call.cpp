// The function program's side of the call block.
#include "modules/transform/function_call.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Resolves the block's address first, then the count, then the other five places, because the size
// of the argument array depends on the count. Until it has returned 1, the pointers in out must
// not be used.
int function_call_attach(const char* argument, function_call* out, char* error, size_t error_size) {
    *out = function_call{};
    if (host_memory_attach(&out->memory, error, error_size) != 1) return -1;
    char* end = nullptr;
    unsigned long far = argument != nullptr ? strtoul(argument, &end, 10) : 0;
    // Refuses an empty number, trailing characters and values above 32 bits; 4294967296 would
    // otherwise be cut to address 0 by the cast below.
    if (argument == nullptr || end == argument || *end != '\0' || far > UINT32_MAX) {
        snprintf(error, error_size, "the argument is not the address of a call block");
        return -1;
    }
    const auto* block = static_cast<const function_call_block*>(
        host_memory_pointer(&out->memory, static_cast<uint32_t>(far), sizeof(function_call_block)));
    const auto* count = block == nullptr ? nullptr
                                         : static_cast<const int16_t*>(host_memory_pointer(
                                               &out->memory, block->count, sizeof(int16_t)));
    // The count must be checked before it is used as a size: a negative one would turn into a huge
    // unsigned number. At most 14 * 8 = 112 bytes are asked for.
    if (count == nullptr || *count < 0 || *count > function_arguments_max) {
        snprintf(error, error_size, "the call block is not usable");
        return -1;
    }
    out->count = *count;
    out->arguments = static_cast<const double*>(host_memory_pointer(
        &out->memory, block->arguments, sizeof(double) * static_cast<uint32_t>(*count)));
    out->result =
        static_cast<double*>(host_memory_pointer(&out->memory, block->result, sizeof(double)));
    out->status =
        static_cast<int16_t*>(host_memory_pointer(&out->memory, block->status, sizeof(int16_t)));
    out->suffix = static_cast<const char*>(
        host_memory_pointer(&out->memory, block->suffix, function_suffix_size));
    out->message = static_cast<char*>(
        host_memory_pointer(&out->memory, block->message, function_message_size));
    // The terminator is looked for last, once the suffix pointer is known not to be null, so that
    // a program can compare the suffix as an ordinary string.
    if (out->arguments == nullptr || out->result == nullptr || out->status == nullptr ||
        out->suffix == nullptr || out->message == nullptr ||
        memchr(out->suffix, '\0', function_suffix_size) == nullptr) {
        snprintf(error, error_size, "the call block is not usable");
        return -1;
    }
    return 1;
}

void function_call_succeed(function_call* call, double result) {
    *call->result = result;
    *call->status = 0;
}

void function_call_fail(function_call* call, const char* message) {
    // Longer messages are cut to 511 characters, and "%s" keeps percent signs in the text from
    // being read as formatting.
    snprintf(call->message, function_message_size, "%s", message);
    *call->status = -1;
}
