// Workers: threads that share a pass over numbered chunks of work.
#include "platform/workers.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The thread's routine: the worker's work, then the note that it has returned.
void* worker_run(void* argument) {
    worker_slot* slot = static_cast<worker_slot*>(argument);
    workers* w = slot->owner;
    w->work(w->context, slot->index);
    pthread_mutex_lock(&w->lock);
    --w->running;
    pthread_cond_broadcast(&w->ended);
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

// The cleanup of an early ending: no more chunks, and no thread left reading.
void workers_cleanup(void* context) {
    workers* w = static_cast<workers*>(context);
    // Stopping comes first: without it the join would last until the workers had taken every
    // remaining chunk.
    workers_stop(w);
    workers_join(w);
}

// Joins every started thread and unregisters the cleanup.
void threads_join(workers* w) {
    for (int k = 0; k < w->count; ++k)
        pthread_join(w->threads[k], nullptr);
    w->joined = 1;
    process_cleanup_remove(&w->cleanup);
}

} // namespace

int workers_available() {
    const char* given = getenv("VELMO_WORKERS");
    if (given != nullptr && *given != '\0') {
        char* end = nullptr;
        const long count = strtol(given, &end, 10);
        // The whole text must be a number in range: "8" is used, while "8x", "0" or "65" falls
        // through to the processor count.
        if (*end == '\0' && count >= 1 && count <= workers_max) return static_cast<int>(count);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
    if (count < 1) count = 1;
    return count > workers_max ? workers_max : count;
}

int workers_start(workers* w, int count, int chunks, void (*work)(void* context, int index),
                  void* context) {
    w->count = 0;
    w->running = 0;
    // Set before the early return, so that a wait or join after a start with no workers returns at
    // once.
    w->joined = 1;
    w->chunks = chunks;
    w->next_chunk.store(0);
    w->finished.store(0);
    w->stop.store(0);
    w->work = work;
    w->context = context;
    if (count < 1) return 0;
    if (count > workers_max) count = workers_max;
    // Registered first, so that an ending while the threads start finds them.
    process_cleanup_add(&w->cleanup, workers_cleanup, w);
    w->joined = 0;
    for (int k = 0; k < count; ++k) {
        w->slots[k].owner = w;
        w->slots[k].index = k;
        pthread_mutex_lock(&w->lock);
        // Counted before the thread exists, because a short worker may take itself off the count
        // before pthread_create returns.
        ++w->running;
        pthread_mutex_unlock(&w->lock);
        if (pthread_create(&w->threads[w->count], nullptr, worker_run, &w->slots[k]) != 0) {
            pthread_mutex_lock(&w->lock);
            --w->running;
            pthread_mutex_unlock(&w->lock);
            break;
        }
        // Raised only after a successful start, so that a join never touches an unset thread
        // handle. If the fourth of 8 fails, count stays 3 and those three share all the chunks.
        ++w->count;
    }
    if (w->count == 0) {
        w->joined = 1;
        process_cleanup_remove(&w->cleanup);
    }
    return w->count;
}

void workers_stop(workers* w) {
    w->stop.store(1);
}

int workers_wait(workers* w, int milliseconds) {
    if (w->joined) return 1;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Carries into the seconds: 990000000 plus 20 ms gives 1010000000, which becomes 10000000 and
    // one second more. An uncarried value makes the timed wait fail with EINVAL, and the loop
    // below leaves only on ETIMEDOUT.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    pthread_mutex_lock(&w->lock);
    // Each returning worker wakes this wait, so the count is tested again; the deadline is
    // absolute, so repeated waits do not lengthen it.
    while (w->running > 0)
        if (pthread_cond_timedwait(&w->ended, &w->lock, &until) == ETIMEDOUT) break;
    // Read again under the lock, so that a last worker returning just at the deadline still
    // counts.
    const int all = w->running == 0;
    pthread_mutex_unlock(&w->lock);
    if (!all) return 0;
    threads_join(w);
    return 1;
}

void workers_join(workers* w) {
    if (w->joined) return;
    threads_join(w);
}
