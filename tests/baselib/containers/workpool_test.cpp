/*
 * Checks pools that lend vectors and matrices and take them back with their storage intact. A
 * request fills a new slot or reuses a returned container, and a return sets the length or row
 * count to 0 while leaving the values in place. Whether a container is lent is therefore tested
 * apart from its size, with zero-length loans and with foreign and repeated returns. Pointer
 * comparisons show which container was lent, and byte counts show whether memory was allocated.
 * The last test has several threads share two pools and looks for values written by another
 * thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/containers/ddvectorpool.h"
#include "baselib/containers/dmatrixpool.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvectorpool.h"
#include "baselib/vectortest.h"

using namespace vectortest;

namespace {

TEST(Workpool, TheFirstTakerGetsAZeroVectorAndEightSlots) {
    dvectorpool pool(0, 0);
    dvector *v = pool.get_work(10, 10);
    EXPECT_EQ(v->length(), 10);
    EXPECT_EQ(v->capacity(), 10);
    for (double x : *v)
        EXPECT_EQ(x, 0);
    EXPECT_EQ(pool.slot_count(), 1);
    EXPECT_EQ(pool.slot_capacity(), 8);
    pool.return_work(v);
}

// A returned vector keeps its storage and values for the next taker; it grows only when asked
// for more than it holds, keeping its values in front of the new zeros.
TEST(Workpool, ReturnedStorageServesTheNextTaker) {
    dvectorpool pool(0, 0);
    dvector *v = pool.get_work(4, 0);
    for (int32_t i = 1; i <= 4; ++i)
        (*v)[i] = i;
    pool.return_work(v);
    EXPECT_EQ(v->length(), 0);

    // Taken after the return, so an equal count later proves that the second loan allocated
    // nothing.
    uint64_t bytes = bytes_now();
    dvector *again = pool.get_work(4, 0);
    EXPECT_EQ(again, v);
    EXPECT_EQ(bytes_now(), bytes);
    EXPECT_EQ((*again)[4], 4);
    pool.return_work(again);

    dvector *grown = pool.get_work(6, 0);
    EXPECT_EQ(grown, v);
    EXPECT_EQ((*grown)[3], 3);
    // Elements 1 to 4 come from the earlier loan, while 5 lies in the part added by growing to 6.
    EXPECT_EQ((*grown)[5], 0);
    (*grown)[6] = 6;
    pool.return_work(grown);
    // The result is not kept because the only free container is v, which is returned next. This
    // shorter loan must not wipe elements 3 to 6, which are read below.
    pool.get_work(2, 0);
    pool.return_work(v);
    dvector *whole = pool.get_work(6, 0);
    EXPECT_EQ((*whole)[4], 4);
    EXPECT_EQ((*whole)[6], 6);
}

// Lent containers are never lent again before they come back, whatever their length: a
// zero-length request does not leave its container looking free to the next taker.
TEST(Workpool, ALentContainerIsNeverLentTwice) {
    struct request {
        int32_t length, capacity;
    };
    const request requests[] = {{0, 0}, {0, 16}, {3, 0}, {0, 0}, {5, 5}};
    dvectorpool pool(0, 0);
    std::set<dvector *> lent;
    for (const request &r : requests) {
        dvector *v = pool.get_work(r.length, r.capacity);
        // insert reports false in second when the pointer is already in the set, which would mean
        // a double loan.
        EXPECT_TRUE(lent.insert(v).second) << r.length << "," << r.capacity;
        EXPECT_EQ(v->length(), r.length);
        EXPECT_GE(v->capacity(), r.capacity);
    }
    // The lowest free slot goes first once one is back.
    dvector *first = *lent.begin();
    for (dvector *v : lent)
        if (v != first) pool.return_work(v);
    pool.return_work(first);
    std::set<dvector *> again;
    for (size_t i = 0; i < lent.size(); ++i)
        again.insert(pool.get_work(0, 0));
    // Sets compare by membership, so the same five containers must come back, in whatever order
    // they were lent.
    EXPECT_EQ(again, lent);
    EXPECT_EQ(pool.slot_count(), 5);
}

TEST(Workpool, ForeignAndRepeatedReturnsChangeNothing) {
    dvectorpool pool(0, 0);
    dvector *a = pool.get_work(3, 0);
    dvector *b = pool.get_work(3, 0);
    dvector stranger;
    stranger.resize(2, 2);
    pool.return_work(&stranger);
    // A container of the pool would drop to length 0 on return; the stranger keeps its 2.
    EXPECT_EQ(stranger.length(), 2);
    pool.return_work(a);
    // If this second return freed the slot twice, both c and d below could receive a.
    pool.return_work(a);
    dvector *c = pool.get_work(1, 0);
    EXPECT_EQ(c, a);
    dvector *d = pool.get_work(1, 0);
    EXPECT_NE(d, b);
    EXPECT_NE(d, a);
    // a is reused for c while b stays lent, so d needs a third slot.
    EXPECT_EQ(pool.slot_count(), 3);
}

TEST(Workpool, SlotsGrowByAQuarterPlusHalfTheCount) {
    dvectorpool pool(0, 0);
    // Nothing is returned in the loop, so each request takes one more slot. Capacity changes only
    // when the slots are full: the ninth request raises 8 to 18, and the nineteenth raises 18 to
    // 31.
    const int32_t expected[] = {8, 8, 8, 8, 8, 8, 8, 8, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 31};
    int32_t k = 0;
    for (int32_t capacity : expected) {
        pool.get_work(1, 0);
        ++k;
        EXPECT_EQ(pool.slot_count(), k);
        EXPECT_EQ(pool.slot_capacity(), capacity) << k;
    }
}

TEST(Workpool, PresetSlotsAreFilledOnDemand) {
    dvectorpool pool(20, 0);
    EXPECT_EQ(pool.slot_count(), 20);
    dvector *v = pool.get_work(2, 0);
    // Stops the test here on null, since v is dereferenced next.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->length(), 2);
    EXPECT_NE(pool.get_work(2, 0), v);
    // Both loans were placed in slots that already counted, so the 20 does not become 22.
    EXPECT_EQ(pool.slot_count(), 20);

    lvectorpool integers(0, 0);
    lvector *l = integers.get_work(3, 8);
    EXPECT_EQ(l->length(), 3);
    EXPECT_EQ(l->capacity(), 8);
    // No container is requested from this pool, so it is also destroyed with all four slots
    // unfilled.
    ddvectorpool unused(4, 0);
    EXPECT_EQ(unused.slot_count(), 4);
}

TEST(Workpool, MatricesComeBackWithTheirBlocks) {
    dmatrixpool pool(0, 0);
    dmatrix *m = pool.get_work(2, 3);
    EXPECT_EQ(m->rows(), 2);
    EXPECT_EQ(m->cols(), 3);
    (*m)(2, 2) = 5;
    pool.return_work(m);
    EXPECT_EQ(m->rows(), 0);
    dmatrix *empty = pool.get_work(0, 3); // lent with 0 rows, and still lent
    EXPECT_EQ(empty, m);
    // This second container is not given back, so from here on m is the only one of the two that
    // can become free.
    EXPECT_NE(pool.get_work(0, 3), m);
    pool.return_work(empty);

    uint64_t bytes = bytes_now();
    dmatrix *same = pool.get_work(2, 3);
    EXPECT_EQ(same, m);
    EXPECT_EQ(bytes_now(), bytes);
    // The value outlived two returns and a loan with 0 rows, so neither clears the block.
    EXPECT_EQ((*same)(2, 2), 5);
    pool.return_work(same);
    // 3 by 2 needs the same six elements as 2 by 3, but the shape must follow the new request.
    dmatrix *reshaped = pool.get_work(3, 2);
    EXPECT_EQ(reshaped, m);
    EXPECT_EQ(reshaped->rows(), 3);
    EXPECT_EQ(reshaped->cols(), 2);

    // A taker that moves the storage away gives the empty matrix back for reuse.
    dmatrix result;
    // The matrix object still belongs to the pool after its storage has moved to result, so it
    // must be returned like any other.
    result.Move(*reshaped);
    pool.return_work(reshaped);
    EXPECT_EQ(pool.get_work(1, 1), reshaped);
}

// Several threads borrow, write and give back at once: every container a thread holds keeps
// what that thread wrote, and the pool grows only to the most ever held at once.
class borrower : public BThread {
public:
    borrower(dvectorpool &vectors, dmatrixpool &matrices, int32_t id)
        : BThread(stdout, stdout), vectors_(vectors), matrices_(matrices), id_(id) {}
    // Written only by the thread itself and read by the test after wait(), so it needs no lock.
    int32_t faults = 0;

protected:
    void xrun() override {
        for (int32_t round = 0; round < 200; ++round) {
            // Lengths run from 1 to 40 and differ between threads in the same round. For id 1,
            // round 0 gives 2 and round 1 gives 9, so reused vectors have to grow and shrink.
            int32_t n = 1 + (round * 7 + id_) % 40;
            dvector *held[3];
            for (dvector *&v : held) {
                v = vectors_.get_work(n, 0);
                v->fill(id_);
            }
            dmatrix *m = matrices_.get_work(n % 5 + 1, 3);
            m->Fill(id_);
            // Offers the processor to other threads while four containers are held, which makes a
            // double loan more likely to show as a foreign value.
            QThread::yieldCurrentThread();
            for (dvector *v : held)
                for (double x : *v)
                    faults += x != id_;
            for (int32_t k = 0; k < m->allocated(); ++k)
                faults += m->data()[k] != id_;
            // Returns come after the checks, because another thread may overwrite a container as
            // soon as it is back.
            matrices_.return_work(m);
            for (dvector *v : held)
                vectors_.return_work(v);
        }
    }

private:
    // The pools are held by reference and must outlive the thread.
    dvectorpool &vectors_;
    dmatrixpool &matrices_;
    int32_t id_;
};

TEST(Workpool, ThreadsNeverShareAContainer) {
    dvectorpool vectors(0, 0);
    dmatrixpool matrices(0, 0);
    constexpr int32_t thread_count = 6;
    std::vector<std::unique_ptr<borrower>> threads;
    // Ids start at 1, so a container that is still zero cannot pass for one filled by a thread.
    for (int32_t id = 1; id <= thread_count; ++id)
        threads.push_back(std::make_unique<borrower>(vectors, matrices, id));
    for (auto &t : threads)
        t->start();
    for (auto &t : threads)
        t->wait();
    for (auto &t : threads)
        EXPECT_EQ(t->faults, 0);
    // Each of the 6 threads holds at most three vectors and one matrix, which bounds the slots at
    // 18 and 6. Fewer are possible when loans do not overlap, but one thread alone needs three
    // vector slots.
    EXPECT_LE(vectors.slot_count(), 3 * thread_count);
    EXPECT_LE(matrices.slot_count(), thread_count);
    EXPECT_GE(vectors.slot_count(), 3);
}

} // namespace
