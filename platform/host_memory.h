// Shared host memory: the one block that holds every variable and buffer the host link
// table points to. A far pointer is the 32-bit value segment*65536 + offset, which here is
// simply the byte position inside the block.
#pragma once
#include <cstddef>
#include <cstdint>

// Environment variable through which a started program learns the descriptor of the block.
constexpr const char* host_memory_env = "VELMO_HOST_FD";
constexpr char host_memory_magic[8] = {'V', 'E', 'L', 'M', 'O', 'H', 'B', '1'};
constexpr uint32_t host_memory_max = 64u * 1024u * 1024u;

constexpr uint32_t screen_columns = 80;
constexpr uint32_t screen_rows = 50;
constexpr uint32_t key_queue_size = 1024;
constexpr uint32_t host_reason_size = 512;

// Where a module's keys come from (keys_scripted in the header).
constexpr uint16_t keys_from_terminal = 0; // standard input when it is a terminal, else Enter
constexpr uint16_t keys_from_queue = 1;    // the scripted queue of the header, then Enter
constexpr uint16_t keys_from_input = 2;    // standard input as the host feeds it (a pipe):
                                           // a read waits for the next key, Enter at its end

// The block starts with this header: the platform's "BIOS" state (cursor, keyboard queue)
// and where the table and the video memory lie.
struct host_block_header {
    char magic[8];
    uint32_t size;          // bytes in the block
    uint32_t table;         // far address of the host link table (0 = none)
    uint32_t video;         // far address of the video memory, screen_rows x 80 cells
    uint16_t cursor_row;    // 1-based
    uint16_t cursor_column; // 1-based
    uint16_t echo;          // 1: message text is echoed to standard output as lines
    uint16_t echo_column;   // characters echoed on the current output line
    uint16_t keys_scripted; // where keys come from: keys_from_terminal, _queue or _input
    int16_t key_pushed;     // a key pushed back, -1 when none
    uint32_t key_count;     // scripted keys in the queue
    uint32_t key_next;      // next scripted key to read
    uint8_t keys[key_queue_size];
    // The system's reasons for failures a module's messages leave out ("PATH: reason; ..."),
    // for the host to show after the command; empty when none.
    char reason[host_reason_size];
    uint32_t results_dropped; // results lines of the run that fell past the field's last line
    int32_t output_error;     // errno of the first failed write to the output file, 0: none
};

// One attached block: its base and size, and the descriptor that backs it.
struct host_memory {
    unsigned char* base = nullptr;
    uint32_t size = 0;
    int fd = -1;
};

// Creates a new zero-filled block of the given size (owner-only access, never visible in the
// file system) with its header filled in. Returns 1, or -1 with errno set when it cannot be
// created (EFBIG under a file size limit below size, ENOMEM, EINVAL for a size out of range).
int host_memory_create(uint32_t size, host_memory* out);

// Attaches the block named by host_memory_env. Returns 1; -1 with a message in the text
// buffer (at least 256 bytes) when it is missing, foreign or damaged.
int host_memory_attach(host_memory* out, char* message, size_t message_size);

// Releases the mapping and the descriptor.
void host_memory_release(host_memory* memory);

// Makes the block inheritable and names it in the environment, for a program about to be
// started (exec or child). Returns 1, or -1 on failure.
int host_memory_pass(const host_memory* memory);

// Returns the address of length bytes at far address far inside the block, or nullptr when
// the range does not lie wholly inside it.
void* host_memory_pointer(const host_memory* memory, uint32_t far, uint32_t length);

// Returns the far address of a pointer into the block (the pointer must lie inside it).
uint32_t host_memory_far(const host_memory* memory, const void* pointer);

// Notes in the current block the system's reason for a failure that the module's own message
// leaves out: "what: " and the text of the errno value error (nothing for 0). Notes follow
// each other, "; " apart, as long as they fit; the host shows them after the command and
// empties them before the next.
void host_reason_note(const char* what, int error);

// Notes in the current block, as host_reason_note does, what the user can do about a failure
// whose message does not say it ("mark regressors with (X) in VARS, see velmo help LINREG").
void host_advice_note(const char* advice);

// The block the console services of this process work on: the attached or created one.
// Without one they work on a private block of the process (unit tests).
void host_memory_use(const host_memory* memory);
const host_memory* host_memory_current();
host_block_header* host_block_current();
