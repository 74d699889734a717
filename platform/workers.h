// Workers: threads that share a pass over numbered chunks of work. The starting thread hands
// nothing out itself: each worker takes the next chunk number from a counter, does the whole
// chunk and keeps its result by chunk number, so that the caller can combine the results in
// chunk order and get the same bits whatever the number of workers and however they ran. The
// starting thread meanwhile shows progress, reads keys, and may ask the workers to stop.
//
//   workers w;
//   int started = workers_start(&w, count, chunks, chunk_work, &pass);
//   // started 0: do the chunks here instead.
//   while (workers_wait(&w, 20) != 1) { ... progress from workers_chunks_finished(&w) ... }
//   ... combine the results of chunks 0 .. chunks - 1 in order ...
//
//   void chunk_work(void* context, int index) {
//       for (int c; (c = workers_chunk_take(w)) >= 0;) { ... chunk c ...; workers_chunk_finish(w);
//       }
//   }
//
// A worker must not show messages, read keys, allocate, or end the program: it reads with
// positioned transfers into buffers allocated before the start, and notes a failure in its
// chunk's result for the starting thread to report. An early ending of the program
// (process_exit, a stop signal, memory running out) first stops the workers and waits for them.
#pragma once
#include <pthread.h>

#include <atomic>

#include "platform/process.h"

// Most workers a pass starts.
constexpr int workers_max = 64;

struct workers;

// What each started thread is given.
struct worker_slot {
    workers* owner = nullptr;
    int index = 0;
};

// The workers of one pass. The record must stay in place until workers_wait returns 1 or
// workers_join returns.
struct workers {
    pthread_t threads[workers_max] = {};
    worker_slot slots[workers_max];
    int count = 0;                  // threads started
    int running = 0;                // threads not yet returned (under lock)
    int joined = 1;                 // 1: no thread is left to join
    int chunks = 0;                 // chunk numbers 0 .. chunks - 1
    std::atomic<int> next_chunk{0}; // the next chunk number to take
    std::atomic<int> finished{0};   // chunks done
    std::atomic<int> stop{0};       // 1: take no more chunks
    void (*work)(void* context, int index) = nullptr;
    void* context = nullptr;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ended = PTHREAD_COND_INITIALIZER;
    process_cleanup cleanup;
};

// Returns the number of workers a pass may start: the processors the program may run on, or
// the number given by the environment variable VELMO_WORKERS (1 .. workers_max) when that is
// set to one; at least 1 and at most workers_max.
int workers_available();

// Starts count workers (1 .. workers_max) over chunks chunk numbers: worker k calls
// work(context, k) once, and that takes chunks by workers_chunk_take until none is left. A
// thread that cannot be started is left out. Returns the number started; 0 when none could be
// (the caller then does the chunks itself; w needs no wait or join).
int workers_start(workers* w, int count, int chunks, void (*work)(void* context, int index),
                  void* context);

// Returns the next chunk number for the calling worker, or -1 when every chunk is taken or
// the workers are asked to stop.
inline int workers_chunk_take(workers* w) {
    if (w->stop.load(std::memory_order_relaxed)) return -1;
    const int chunk = w->next_chunk.fetch_add(1, std::memory_order_relaxed);
    return chunk < w->chunks ? chunk : -1;
}

// Notes that the calling worker has finished a chunk (its result written).
inline void workers_chunk_finish(workers* w) {
    w->finished.fetch_add(1, std::memory_order_release);
}

// Returns how many chunks are finished so far.
inline int workers_chunks_finished(const workers* w) {
    return w->finished.load(std::memory_order_acquire);
}

// Asks the workers to take no more chunks (a chunk under way is finished).
void workers_stop(workers* w);

// Waits until every worker has returned or milliseconds have passed. Returns 1 when all have
// returned (they are then joined, and what they wrote is seen by the caller), else 0.
int workers_wait(workers* w, int milliseconds);

// Waits for every worker to return and joins them (nothing when none is left).
void workers_join(workers* w);
