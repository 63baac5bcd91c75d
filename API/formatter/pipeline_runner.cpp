/*
 * Implements the buffer store, the filter chain call and the token scheduler. CBufferStore
 * recycles malloc blocks: Prepare fixes two kept sizes and a byte limit, Fill hands out the newest
 * kept block of the exact size or allocates one, and Keep takes storage back when size and limit
 * allow. In CPipeline::Run every thread, the caller included, runs WorkLoop: under m_mutex it
 * picks a token with PickToken, runs that stage's filter with the lock released, then passes the
 * token on with CompleteToken. The first recorded error stops every loop, and each thread leaving
 * after it calls Abort on all filters.
 */
#include "formatter/pipeline_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ozm::formatter {

namespace {
// Slot count given to a stage whose filter has a max parallel below 1, and the bound on Run's
// worker count, so the thread total stays within it.
constexpr uint32_t kUnlimitedSlots = 0x7FFFFFFF;
} // namespace

CBuffer::~CBuffer() {
    FreeData();
}

// Leaves the buffer with no storage and capacity 0, so it may be called again or followed by a new
// allocation.
void CBuffer::FreeData() {
    std::free(m_pData);
    m_pData = nullptr;
    m_nCapacity = 0;
}

// The old storage is freed first, so its contents never carry over, and the new block from malloc
// is not cleared. A failure leaves capacity 0 from FreeData.
bool CBuffer::Reallocate(uint64_t bytes) {
    FreeData();
    if (bytes == 0)
        return true;
    // Where size_t is narrower than 64 bits the cast below would cut a larger request, so it is
    // refused instead.
    if (bytes > SIZE_MAX)
        return false;
    m_pData = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (m_pData == nullptr)
        return false;
    m_nCapacity = bytes;
    return true;
}

CBufferStore::~CBufferStore() {
    Clear();
}

// Runs under the store lock. Walks the blocks oldest first and frees each one whose size matches
// neither new size, and also each one met while the held total is still above the new limit.
// Example: limit 100 and kept blocks of 60, 60, 60 (held 180): the first is freed (180 > 100), the
// second too (120 > 100), and the third is kept with 60 held.
void CBufferStore::Prepare(uint64_t sizeA, uint64_t sizeB, uint64_t limitBytes) {
    std::lock_guard lock(m_Lock);
    m_nSizes[0] = sizeA;
    m_nSizes[1] = sizeB;
    m_nLimit = limitBytes;
    auto keep = [&](const CBlock& b) { return b.m_nBytes == sizeA || b.m_nBytes == sizeB; };
    for (auto it = m_Blocks.begin(); it != m_Blocks.end();) {
        if (!keep(*it) || m_nHeld > m_nLimit) {
            m_nHeld -= it->m_nBytes;
            std::free(it->m_pData);
            it = m_Blocks.erase(it);
        } else {
            ++it;
        }
    }
}

// The newest kept block of exactly `bytes` wins, searched from the back; whatever storage the
// buffer had is freed before the block moves in.
bool CBufferStore::Fill(CBuffer& buffer, uint64_t bytes) {
    {
        std::lock_guard lock(m_Lock);
        for (auto it = m_Blocks.rbegin(); it != m_Blocks.rend(); ++it) {
            if (it->m_nBytes != bytes)
                continue;
            buffer.FreeData();
            buffer.m_pData = it->m_pData;
            buffer.m_nCapacity = bytes;
            m_nHeld -= bytes;
            // std::next(it).base() is the forward iterator of the element `it` points at, which is
            // what erase needs.
            m_Blocks.erase(std::next(it).base());
            return true;
        }
    }
    // Reached when no block matched; the allocation happens after the lock is released, so other
    // threads using the store are not held up by malloc.
    return buffer.Reallocate(bytes);
}

// Null storage is ignored. Storage is kept only when its capacity equals one of the two prepared
// sizes exactly and the held total stays within the limit; before any Prepare the limit is 0, so
// nothing is kept.
void CBufferStore::Keep(CBuffer& buffer) {
    if (buffer.m_pData == nullptr)
        return;
    {
        std::lock_guard lock(m_Lock);
        const uint64_t bytes = buffer.m_nCapacity;
        if ((bytes == m_nSizes[0] || bytes == m_nSizes[1]) && m_nHeld + bytes <= m_nLimit) {
            m_Blocks.push_back({buffer.m_pData, bytes});
            m_nHeld += bytes;
            buffer.m_pData = nullptr;
            buffer.m_nCapacity = 0;
            return;
        }
    }
    // Storage that does not fit is freed outside the lock.
    buffer.FreeData();
}

void CBufferStore::Clear() {
    std::lock_guard lock(m_Lock);
    for (const CBlock& b : m_Blocks)
        std::free(b.m_pData);
    m_Blocks.clear();
    m_nHeld = 0;
}

uint64_t CBufferStore::HeldBytes() const {
    std::lock_guard lock(m_Lock);
    return m_nHeld;
}

CFilter::~CFilter() = default;

// Recurses down the pre-filter chain, so the innermost pre-filter runs first and each result feeds
// the filter above it; a null anywhere is passed up as is, which for a source means the end of the
// stream.
CBuffer* CFilter::ProcessChain(CBuffer* buffer) {
    if (m_pPreFilter == nullptr)
        return Process(buffer);
    CBuffer* first = m_pPreFilter->ProcessChain(buffer);
    if (first == nullptr)
        return nullptr;
    return Process(first);
}

// The id is drawn from a shared counter starting at 1, once per thread, on that thread's first
// call.
uint32_t CurrentThreadId() {
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = [] {
        uint32_t n = next.fetch_add(1, std::memory_order_relaxed);
        // A second number is drawn only when the first was 0 after the counter wrapped, so 0 is
        // never handed out.
        return n == 0 ? next.fetch_add(1, std::memory_order_relaxed) : n;
    }();
    return id;
}

// hardware_concurrency may report 0 when it cannot tell, which max turns into 1.
CPipeline::CPipeline() : m_nProcessorCount(std::max(1u, std::thread::hardware_concurrency())) {}

CPipeline::~CPipeline() = default;

// Stages keep the order of the calls; the stage index is the position and goes into recorded
// errors. Taking m_runMutex first, as Run does, means no stage is added while a run is going on.
void CPipeline::AddFilter(CFilter* filter) {
    CPipelineStage stage;
    stage.m_pFilter = filter;
    stage.m_nSlotCount =
        filter->m_nMaxParallel < 1 ? kUnlimitedSlots : static_cast<uint32_t>(filter->m_nMaxParallel);
    std::lock_guard run(m_runMutex);
    std::lock_guard lock(m_mutex);
    stage.m_nIndex = static_cast<int32_t>(m_stages.size());
    m_stages.push_back(stage);
}

// m_tokens owns every token, so m_ready and m_free, which point into it, are cleared with it.
// Waits on m_runMutex for a running Run to finish.
void CPipeline::RemoveAllFilters() {
    std::lock_guard run(m_runMutex);
    std::lock_guard lock(m_mutex);
    m_stages.clear();
    m_ready.clear();
    m_free.clear();
    m_tokens.clear();
    m_error.reset();
}

// Returns a copy taken under the lock; Run resets the error when the next run starts.
std::optional<CFilterException> CPipeline::RecordedError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void CPipeline::Run(uint64_t threadCount) {
    if (threadCount == 0)
        throw std::invalid_argument("CPipeline::Run needs at least one thread");

    // Held until Run returns or throws, so a second Run, AddFilter or RemoveAllFilters waits for
    // this one.
    std::lock_guard run(m_runMutex);
    {
        std::lock_guard lock(m_mutex);
        m_bRunning = true;
        m_bStreamEnd = false;
        m_nTokenCounter = 0;
        m_error.reset();
        m_endedSequences.clear();
        for (CPipelineStage& stage : m_stages) {
            stage.m_nNextSequence = 0;
            stage.m_nBusy = 0;
        }
        // With no stages the stream is over before it starts; this also keeps PickToken from
        // reaching m_stages.front() on an empty vector.
        if (m_stages.empty())
            m_bStreamEnd = true;
    }

    // Joins the workers on every way out of this block, so no thread outlives the run.
    struct Workers {
        std::vector<std::thread> threads;
        ~Workers() {
            for (std::thread& t : threads)
                t.join();
        }
    } workers;
    // threadCount - 1 workers, since the caller works as well, capped at kUnlimitedSlots - 1.
    // Example: Run(4) starts three workers.
    const uint64_t wanted = std::min<uint64_t>(threadCount - 1, kUnlimitedSlots - 1);
    for (uint64_t i = 0; i < wanted; ++i) {
        // A worker that cannot be made is left out; the run goes on with the threads that exist.
        try {
            workers.threads.emplace_back([this] { WorkLoop(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }

    // The caller runs the same loop, so a run in which no worker could be made still makes
    // progress.
    WorkLoop();
    // Joined and cleared here, so the Workers destructor only has work when something above
    // throws.
    for (std::thread& t : workers.threads)
        t.join();
    workers.threads.clear();

    std::optional<CFilterException> error;
    {
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
        // Tokens stranded by an error go back for reuse; slots are all free again.
        for (CToken* token : m_ready) {
            token->m_nStage = 0;
            token->m_pBuffer = nullptr;
            m_free.push_back(token);
        }
        m_ready.clear();
        for (CPipelineStage& stage : m_stages)
            stage.m_nBusy = 0;
        // Copied under the lock and thrown by value once the lock is released.
        error = m_error;
    }
    if (error)
        throw *error;
}

// Searches m_endedSequences again for each step. Example: next sequence 5 and ended numbers {5,
// 6}: the loop moves the stage to 7 and returns it.
uint32_t CPipeline::ExpectedSequence(CPipelineStage& stage) {
    // A parallel source may end the stream on one token while it is still making later ones; those ended
    // numbers never reach a later stage, so an ordered stage steps over them.
    while (std::find(m_endedSequences.begin(), m_endedSequences.end(), stage.m_nNextSequence) !=
           m_endedSequences.end())
        ++stage.m_nNextSequence;
    return stage.m_nNextSequence;
}

// Runs under m_mutex. A waiting token is taken when its stage has a free slot and, for an ordered
// stage, when it carries the stage's expected sequence; otherwise it stays for a later pick.
CPipeline::CToken* CPipeline::PickToken() {
    // Waiting tokens first: the ready list keeps later stages and older tokens at its front.
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        CToken* token = *it;
        CPipelineStage& stage = m_stages[token->m_nStage];
        // An ordered stage takes one token at a time whatever its slot count.
        const uint32_t limit = stage.m_pFilter->m_bOrdered ? 1 : stage.m_nSlotCount;
        if (stage.m_nBusy >= limit)
            continue;
        if (stage.m_pFilter->m_bOrdered && token->m_nSequence != ExpectedSequence(stage))
            continue;
        m_ready.erase(it);
        return token;
    }
    // After the stream ended no new tokens are made; the ones in m_ready may still finish.
    if (m_bStreamEnd)
        return nullptr;
    // A new token from the source.
    CPipelineStage& source = m_stages.front();
    const uint32_t limit = source.m_pFilter->m_bOrdered ? 1 : source.m_nSlotCount;
    if (source.m_nBusy >= limit)
        return nullptr;
    CToken* token;
    if (!m_free.empty()) {
        token = m_free.back();
        m_free.pop_back();
    } else {
        // Reserving first means push_back below cannot throw after the token was allocated, so a
        // std::bad_alloc from either step leaves nothing behind; WorkLoop records it.
        m_tokens.reserve(m_tokens.size() + 1);
        m_tokens.push_back(std::make_unique<CToken>());
        token = m_tokens.back().get();
    }
    token->m_nStage = 0;
    token->m_pBuffer = nullptr;
    // Sequence numbers start at 0 for each run, since Run resets the counter.
    token->m_nSequence = m_nTokenCounter++;
    return token;
}

// Runs under m_mutex after the filter returned.
void CPipeline::CompleteToken(CToken* token) {
    CPipelineStage& stage = m_stages[token->m_nStage];
    --stage.m_nBusy;
    // A null from the source ends the stream; its sequence is remembered so ordered stages skip
    // that number, and the token is free again.
    if (token->m_nStage == 0 && token->m_pBuffer == nullptr) {
        // The source ended the stream.
        m_bStreamEnd = true;
        m_endedSequences.push_back(token->m_nSequence);
        m_free.push_back(token);
    } else if (token->m_nStage + 1 == m_stages.size()) {
        // After the last stage the token is recycled; the runner does nothing with the buffer the
        // last filter returned.
        token->m_nStage = 0;
        token->m_pBuffer = nullptr;
        m_free.push_back(token);
    } else {
        ++token->m_nStage;
        // The token goes in front of the first waiting token whose stage is not later and whose
        // sequence is not smaller. Example: m_ready holds (stage 2, seq 5) then (stage 1, seq 3);
        // a token at stage 2 with seq 4 goes before (2, 5).
        auto at = std::find_if(m_ready.begin(), m_ready.end(), [token](const CToken* other) {
            return other->m_nStage <= token->m_nStage && other->m_nSequence >= token->m_nSequence;
        });
        m_ready.insert(at, token);
    }
}

// Caller holds m_mutex. Only the first error is kept; ending the stream stops new source tokens at
// once.
void CPipeline::RecordError(const CFilterException& error) {
    m_bStreamEnd = true;
    if (!m_error)
        m_error = error;
}

// Each pass holds m_mutex while it picks and completes tokens and releases it while a filter runs.
void CPipeline::WorkLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A thread that sees the error leaves, even with tokens still waiting; Run reclaims those.
        if (m_error)
            break;
        CToken* token = nullptr;
        try {
            // PickToken can throw std::bad_alloc when it makes a new token.
            token = PickToken();
        } catch (const std::bad_alloc&) {
            RecordError(CFilterException(PIPELINE_ERR_BAD_ALLOC));
            break;
        }
        if (token == nullptr) {
            // A thread leaves only when the stream ended and nothing waits; tokens still inside
            // filters on other threads are completed by those threads.
            if (m_bStreamEnd && m_ready.empty())
                break;
            // Woken by the notify_all after every completion or error.
            m_wake.wait(lock);
            continue;
        }

        CPipelineStage& stage = m_stages[token->m_nStage];
        // The slot is counted before the lock is released, so other threads see it taken.
        ++stage.m_nBusy;
        // The stage now expects the following number; the next token is picked only after this one
        // left the filter, since an ordered stage's limit is 1.
        if (stage.m_pFilter->m_bOrdered)
            stage.m_nNextSequence = token->m_nSequence + 1;
        CFilter* filter = stage.m_pFilter;
        const int32_t index = stage.m_nIndex;
        // Filters run without m_mutex, so the stages work at the same time on different tokens.
        lock.unlock();

        std::optional<CFilterException> failure;
        bool leave = false;
        try {
            // The filter's result replaces the token's buffer.
            token->m_pBuffer = filter->ProcessChain(token->m_pBuffer);
        } catch (const CFilterException& e) {
            // A CFilterException gets the thread, the stage index and the token's sequence filled
            // in; the token then goes through CompleteToken with the buffer it came in with, since
            // the assignment never happened.
            failure = e;
            failure->m_nThreadId = CurrentThreadId();
            failure->m_nFilterIndex = static_cast<uint32_t>(index);
            failure->m_nTokenSequence = token->m_nSequence;
        } catch (const std::bad_alloc&) {
            // Other exceptions carry only a code and take the token out of the flow.
            failure = CFilterException(PIPELINE_ERR_BAD_ALLOC);
            leave = true;
        } catch (...) {
            failure = CFilterException(PIPELINE_ERR_EXCEPTION);
            leave = true;
        }

        lock.lock();
        if (failure)
            RecordError(*failure);
        if (leave) {
            // The token's buffer is in an unknown state: the token goes back to the free list without it.
            --stage.m_nBusy;
            token->m_nStage = 0;
            token->m_pBuffer = nullptr;
            m_free.push_back(token);
        } else {
            CompleteToken(token);
        }
        // Wakes every waiter, so each looks again for runnable tokens or sees the error.
        m_wake.notify_all();
    }

    // Read under the lock before it is released.
    const bool abort = m_error.has_value();
    lock.unlock();
    if (!abort)
        return;
    // Every leaving thread aborts every filter, one call at a time. Other threads may still be inside a
    // filter's Process: an abort is what wakes a filter waiting there for buffers that will not come back.
    {
        // m_abortMutex makes the Abort calls of different threads run one at a time; m_mutex is
        // not held, so a thread blocked inside a filter can be woken and come back to take it.
        std::lock_guard aborting(m_abortMutex);
        for (const CPipelineStage& stage : m_stages) {
            try {
                stage.m_pFilter->Abort();
            } catch (...) {
                // An abort that fails changes nothing about the error already recorded.
            }
        }
    }
    lock.lock();
    // Wakes threads still waiting on m_wake so they see the error and leave.
    m_wake.notify_all();
}

} // namespace ozm::formatter
