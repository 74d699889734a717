// Shared host memory on Linux: an anonymous memfd mapped shared. It has no name in the file
// system, so nothing is left behind however a run ends; a started program finds it through an
// inherited descriptor named in host_memory_env.
#include "platform/host_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Borrowed, not owned: host_memory_use stores the caller's pointer, so that host_memory object
// must stay alive while it is current.
const host_memory* current_memory = nullptr;

// The block of a process that has none of a host (unit tests): header and video only.
alignas(
    8) unsigned char private_block[sizeof(host_block_header) + screen_rows * screen_columns * 2];
// Keeps the private header from being filled again, which would reset its cursor, keys and reasons
// on later calls.
bool private_ready = false;

// The key queue, results_dropped and output_error are not set here, so the memory must already be
// zero: a fresh memfd and a static array both are.
void header_fill(unsigned char* base, uint32_t size, uint32_t video) {
    auto* header = reinterpret_cast<host_block_header*>(base);
    memcpy(header->magic, host_memory_magic, sizeof header->magic);
    header->size = size;
    header->table = 0;
    header->video = video;
    header->cursor_row = 1;
    header->cursor_column = 1;
    header->echo = 0;
    header->echo_column = 0;
    header->keys_scripted = 0;
    header->key_pushed = -1;
    header->key_count = 0;
    header->key_next = 0;
    header->reason[0] = '\0';
}

} // namespace

int host_memory_create(uint32_t size, host_memory* out) {
    if (size < sizeof(host_block_header) || size > host_memory_max) {
        errno = EINVAL;
        return -1;
    }
    // Close-on-exec keeps the block from started programs until host_memory_pass clears the flag.
    int fd = memfd_create("velmo-host", MFD_CLOEXEC);
    if (fd < 0) return -1;
    fchmod(fd, 0600);
    void* base = MAP_FAILED;
    // A new memfd has length 0, so it must be sized before it is mapped and touched. If sizing
    // fails, base stays MAP_FAILED and both failures share the cleanup below.
    if (ftruncate(fd, size) == 0)
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        // close may change errno, which the caller reads for the cause.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    out->base = static_cast<unsigned char*>(base);
    out->size = size;
    out->fd = fd;
    header_fill(out->base, size, 0);
    return 1;
}

int host_memory_attach(host_memory* out, char* message, size_t message_size) {
    const char* name = getenv(host_memory_env);
    if (name == nullptr || *name == '\0') {
        snprintf(message, message_size,
                 "no host memory: this program is a Velmo module, started by the velmo host");
        return -1;
    }
    char* end = nullptr;
    long fd = strtol(name, &end, 10);
    struct stat st;
    // Text after the number ("12x") is refused, and the upper bound lets the long be cast to int
    // without loss.
    if (*end != '\0' || fd < 0 || fd > 65535 || fstat(static_cast<int>(fd), &st) != 0) {
        snprintf(message, message_size, "host memory descriptor %.32s is not open", name);
        return -1;
    }
    // Checked before mapping, so that reading the header cannot run past the file's end; the
    // bounds also make the cast to 32 bits lossless.
    if (st.st_size < static_cast<off_t>(sizeof(host_block_header)) ||
        st.st_size > static_cast<off_t>(host_memory_max)) {
        snprintf(message, message_size, "host memory descriptor %.32s is not a host block", name);
        return -1;
    }
    auto size = static_cast<uint32_t>(st.st_size);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    if (base == MAP_FAILED) {
        snprintf(message, message_size, "host memory cannot be mapped (%s)", strerror(errno));
        return -1;
    }
    auto* header = static_cast<host_block_header*>(base);
    if (memcmp(header->magic, host_memory_magic, sizeof header->magic) != 0 ||
        header->size != size) {
        munmap(base, size);
        snprintf(message, message_size, "host memory descriptor %.32s is not a host block", name);
        return -1;
    }
    out->base = static_cast<unsigned char*>(base);
    out->size = size;
    // The inherited descriptor now belongs to out, and host_memory_release closes it.
    out->fd = static_cast<int>(fd);
    return 1;
}

// Drops the current block first, so host_block_current falls back to the private one instead of
// unmapped memory. The reset fields make a second release do nothing.
void host_memory_release(host_memory* memory) {
    if (current_memory == memory) current_memory = nullptr;
    if (memory->base != nullptr) munmap(memory->base, memory->size);
    if (memory->fd >= 0) close(memory->fd);
    memory->base = nullptr;
    memory->size = 0;
    memory->fd = -1;
}

// The started program keeps the same descriptor number, so its decimal text is enough for
// host_memory_attach. The flag stays cleared for later starts too.
int host_memory_pass(const host_memory* memory) {
    if (memory->fd < 0) return -1;
    int flags = fcntl(memory->fd, F_GETFD);
    if (flags < 0 || fcntl(memory->fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return -1;
    char text[16];
    snprintf(text, sizeof text, "%d", memory->fd);
    return setenv(host_memory_env, text, 1) == 0 ? 1 : -1;
}

void* host_memory_pointer(const host_memory* memory, uint32_t far, uint32_t length) {
    if (memory == nullptr || memory->base == nullptr) return nullptr;
    // Subtracting avoids 32-bit wraparound: far 16 plus length 0xFFFFFFF8 would sum to 8 and seem
    // to fit. A zero length at far == size is accepted and gives the end address.
    if (far > memory->size || length > memory->size - far) return nullptr;
    return memory->base + far;
}

// The inverse of host_memory_pointer, but without its range check.
uint32_t host_memory_far(const host_memory* memory, const void* pointer) {
    return static_cast<uint32_t>(static_cast<const unsigned char*>(pointer) - memory->base);
}

// Passing nullptr returns the process to its private block.
void host_memory_use(const host_memory* memory) {
    current_memory = memory;
}

const host_memory* host_memory_current() {
    return current_memory;
}

host_block_header* host_block_current() {
    if (current_memory != nullptr && current_memory->base != nullptr)
        return reinterpret_cast<host_block_header*>(current_memory->base);
    if (!private_ready) {
        // The video cells follow the header directly, so their far address is the header's size.
        header_fill(private_block, sizeof private_block, sizeof(host_block_header));
        private_ready = true;
    }
    return reinterpret_cast<host_block_header*>(private_block);
}

namespace {

// Adds a note to the reasons of the current command: notes follow each other "; " apart as
// long as they fit, and one that is there already is not repeated.
void reason_append(const char* note) {
    host_block_header* header = host_block_current();
    // With 500 characters used, a note of 9 still fits (500 + 2 + 9 = 511 < 512), while one of 10
    // is dropped whole. Only a first note can be cut short. The repeat test is a substring search,
    // so a note contained in a longer one is also skipped.
    const size_t used = strnlen(header->reason, sizeof header->reason);
    if (used == 0)
        snprintf(header->reason, sizeof header->reason, "%s", note);
    else if (strstr(header->reason, note) == nullptr &&
             used + 2 + strlen(note) < sizeof header->reason)
        snprintf(header->reason + used, sizeof header->reason - used, "; %s", note);
}

} // namespace

void host_reason_note(const char* what, int error) {
    if (error == 0) return;
    // The errno value is kept: the caller's message may still need it.
    const int saved = errno;
    char note[host_reason_size];
    snprintf(note, sizeof note, "%s: %s", what, strerror(error));
    reason_append(note);
    errno = saved;
}

// Advice shares the reason field with host_reason_note, including its space limit and repeat test.
void host_advice_note(const char* advice) {
    reason_append(advice);
}
