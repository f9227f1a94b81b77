#include "archive/block_pipe.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace unpack::pipe {

using base::Error;
using base::Sys;

struct BlockPipe {
    struct Ready {
        int block;
        std::size_t size;
    };

    Fill fill;
    std::size_t block_size = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    // The producer sleeps until this many blocks are free, so it is woken a
    // few times per round of the ring rather than once per block.
    std::size_t refill_mark = 1;

    std::mutex mutex;
    std::condition_variable producer_cv;
    std::condition_variable reader_cv;
    std::vector<int> free_blocks;
    std::deque<Ready> ready;
    int held = -1; // the block the reader has
    bool producer_waiting = false;
    bool finished = false;
    bool cancelled = false;
    std::optional<Error> error;
    std::thread producer;

    ~BlockPipe() {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        producer_cv.notify_one();
        if (producer.joinable()) producer.join();
    }

    int take_free_block() {
        std::unique_lock lock(mutex);
        if (free_blocks.empty()) {
            producer_waiting = true;
            producer_cv.wait(lock, [&] { return cancelled || free_blocks.size() >= refill_mark; });
            producer_waiting = false;
        }
        if (cancelled) return -1;
        int b = free_blocks.back();
        free_blocks.pop_back();
        return b;
    }

    // Hands the block on; true when the producer is done.
    bool publish(int block, const Sys<Filled>& filled) {
        bool done;
        {
            std::lock_guard lock(mutex);
            if (filled && filled->size > 0) ready.push_back({block, filled->size});
            else free_blocks.push_back(block);
            if (!filled) error = filled.error();
            done = finished = !filled || filled->last;
        }
        reader_cv.notify_one();
        return done;
    }

    void run(const char* name) {
        pthread_setname_np(pthread_self(), name);
        for (;;) {
            int b = take_free_block();
            if (b < 0) return;
            if (publish(b, fill(std::span(blocks[b].get(), block_size)))) return;
        }
    }
};

void BlockPipeDeleter::operator()(BlockPipe* p) const { delete p; }

Sys<BlockPipePtr> start(Fill fill, std::size_t block_size, int block_count, const char* thread_name) {
    BlockPipePtr p(new BlockPipe);
    p->fill = std::move(fill);
    p->block_size = block_size;
    p->refill_mark = std::max(1, block_count / 2);
    for (int i = 0; i < block_count; ++i) {
        p->blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size));
        p->free_blocks.push_back(i);
    }
    try {
        p->producer = std::thread([raw = p.get(), thread_name] { raw->run(thread_name); });
    } catch (const std::system_error& e) {
        return base::sys_fail("start thread", e.code().value());
    }
    return p;
}

Sys<std::span<const std::byte>> next_block(BlockPipe& p) {
    std::unique_lock lock(p.mutex);
    if (p.held >= 0) {
        p.free_blocks.push_back(p.held);
        p.held = -1;
        if (p.producer_waiting && p.free_blocks.size() >= p.refill_mark) p.producer_cv.notify_one();
    }
    p.reader_cv.wait(lock, [&] { return !p.ready.empty() || p.finished; });
    if (!p.ready.empty()) {
        auto r = p.ready.front();
        p.ready.pop_front();
        p.held = r.block;
        return std::span<const std::byte>(p.blocks[r.block].get(), r.size);
    }
    if (p.error) return std::unexpected(*p.error);
    return std::span<const std::byte>();
}

} // namespace unpack::pipe
