// The call block between VAR and an external function program.
//
// VAR lays the block out in a shared block of its own (platform/host_memory.h: a header, then
// the call area) and starts the function program with two arguments, the program's path and
// the block's far address in decimal. The program attaches the block the way a module attaches
// the host's (through the environment), reads the six far addresses and through them the k
// arguments and the suffix, and writes its result, its status and, on failure, a message:
//
//   #  points to          type                  direction
//   1  the arguments      k doubles             to the program
//   2  k                  signed 16             to the program
//   3  the result         double                from the program
//   4  the status         signed 16, 0 at start from the program: negative means failure
//   5  the name suffix    text                  to the program (the text after the name's ".")
//   6  the message        512 bytes, empty      from the program: shown on failure
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host_memory.h"

constexpr int function_arguments_max = 14;
constexpr int function_suffix_size = 256;
constexpr int function_message_size = 512;

// The six far addresses, in this order.
struct function_call_block {
    uint32_t arguments;
    uint32_t count;
    uint32_t result;
    uint32_t status;
    uint32_t suffix;
    uint32_t message;
};

// What VAR lays out after the shared block's header: the block and the storage it points to.
struct function_call_area {
    function_call_block block;
    int16_t count;
    int16_t status;
    uint32_t reserved;
    double arguments[function_arguments_max];
    double result;
    char suffix[function_suffix_size];
    char message[function_message_size];
};

// Far address of the call area in its shared block.
constexpr uint32_t function_call_offset = (sizeof(host_block_header) + 15) / 16 * 16;
constexpr uint32_t function_call_memory_size = function_call_offset + sizeof(function_call_area);

// A function program's view of its call: the storage the six addresses point to.
struct function_call {
    host_memory memory;
    const double* arguments = nullptr;
    int count = 0;
    double* result = nullptr;
    int16_t* status = nullptr;
    const char* suffix = nullptr; // NUL-terminated inside its buffer
    char* message = nullptr;      // function_message_size bytes
};

// For a function program: attaches the shared block, reads the call block at the far address
// in argument and checks that every address lies inside the block (k between 0 and
// function_arguments_max, the suffix terminated). Returns 1; -1 with a reason in error
// (error_size bytes) when the block or the addresses are unusable.
int function_call_attach(const char* argument, function_call* out, char* error, size_t error_size);

// Reports the call's outcome: status 0 and the result, or status -1 and the message.
void function_call_succeed(function_call* call, double result);
void function_call_fail(function_call* call, const char* message);
