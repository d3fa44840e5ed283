#pragma once
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/plotwindowrec.h"

// A GUI thread and a plot panel for the tests of drawings: other threads queue their list
// operations and wait, the test's own thread (the GUI thread, slot 0) runs them. Everything
// either side does is written into one log, in the order it happened.
namespace fakegui {

class eventlog {
public:
    void add(const std::string &line) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class gui : public pagelist_tasks {
public:
    explicit gui(eventlog &events) : events_(events) {}

    void swap(PageList *lists) override {
        post("swap", [lists] { lists->swap(); });
    }
    void merge(PageList *lists) override {
        post("merge", [lists] { lists->merge(); });
    }
    void erase(PageList *lists) override {
        post("erase", [lists] { lists->erase(); });
    }
    void write_stored(PageList *lists, bfilio &out, int32_t position) override {
        post("write " + std::to_string(position),
             [lists, &out, position] { lists->write_stored(out, position); });
    }

    // Runs n tasks as they come. Each is logged when it has run, as "gui swap" and so on.
    void serve(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            std::unique_lock<std::mutex> hold(lock_);
            arrived_.wait(hold, [this] { return !queue_.empty(); });
            task t = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            on_gui_thread = on_gui_thread && is_thread_slot(gui_slot);
            t.work();
            events_.add("gui " + t.name);
            t.done->release();
        }
    }

    bool on_gui_thread = true;

private:
    struct task {
        std::string name;
        std::function<void()> work;
        Semaphore *done;
    };

    void post(const std::string &name, std::function<void()> work) {
        Semaphore done(1);
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back({name, std::move(work), &done});
        }
        arrived_.notify_one();
        done.acquire();
    }

    eventlog &events_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<task> queue_;
};

// A panel that only notes the requests, with the thread they came from.
class panel : public plotpanel_tasks {
public:
    explicit panel(eventlog &events) : events_(events) {}

    void post_redraw(int32_t pane) override { note("redraw", pane); }
    void post_explode(int32_t pane) override { note("explode", pane); }
    void post_implode(int32_t pane) override { note("implode", pane); }
    void exportplot(plotwindowrec &window, const char *name, int32_t type, int32_t width,
                    int32_t pen) override {
        note("export " + std::string(name) + " " + std::to_string(type) + " " +
                 std::to_string(width) + " " + std::to_string(pen),
             window.pane);
    }

private:
    void note(const std::string &what, int32_t pane) {
        events_.add(what + " " + std::to_string(pane) +
                    (is_thread_slot(gui_slot) ? " on gui" : " on worker"));
    }

    eventlog &events_;
};

// A thread that runs a body.
class worker : public BThread {
public:
    explicit worker(std::function<void()> body) : BThread(stdout, stdout), body_(std::move(body)) {}

protected:
    void xrun() override { body_(); }

private:
    std::function<void()> body_;
};

inline uint32_t f(double x) {
    return std::bit_cast<uint32_t>(float(x));
}

// The words of a list's load chain, in order.
inline std::vector<uint32_t> load_words(const drawlist &l) {
    std::vector<uint32_t> words;
    for (const dlblock *b = l.load_head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    return words;
}

inline std::vector<uint32_t> display_words(const drawlist &l) {
    std::vector<uint32_t> words;
    for (const dlblock *b = l.display_head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    return words;
}

// One item of a list: its opcode and its argument words.
struct item {
    uint32_t opcode;
    std::vector<uint32_t> args;

    float arg(size_t i) const { return std::bit_cast<float>(args.at(i)); }
};

inline std::vector<item> items_of(const std::vector<uint32_t> &words) {
    std::vector<item> items;
    for (size_t i = 0; i < words.size();) {
        uint32_t count = words[i] >> 16;
        item it{words[i] & 0xffff, {}};
        for (uint32_t k = 1; k <= count && i + k < words.size(); ++k)
            it.args.push_back(words[i + k]);
        items.push_back(std::move(it));
        i += 1 + count;
    }
    return items;
}

inline std::vector<uint32_t> opcodes_of(const std::vector<item> &items) {
    std::vector<uint32_t> codes;
    for (const item &it : items)
        codes.push_back(it.opcode);
    return codes;
}

} // namespace fakegui
