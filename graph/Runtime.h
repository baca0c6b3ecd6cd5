#pragma once

#include "graph/BufferAllocator.h"
#include "graph/GraphNode.h"
#include "graph/GraphRenderSequence.h"
#include "graph/HostContext.h"
#include "graph/RefCountedPool.h"
#include "graph/RootNode.h"
#include "graph/RootRenderSequence.h"
#include "graph/RuntimeReturnCode.h"
#include "graph/SharedResourceMap.h"
#include "graph/SingleWriterSingleReaderQueue.h"
#include "graph/TapOutNode.h"
#include "graph/Value.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <malloc.h> // alloca
#else
#include <alloca.h>
#endif

namespace elem
{
// Makes a new node of one type with (node id, sample rate, block size); never an empty pointer.
template <typename FloatType>
using NodeFactory = std::function<std::shared_ptr<GraphNode<FloatType>> (int32_t, double, int32_t)>;

// Thrown by the commit when the graph below a root contains a cycle; the batch ends with
// InvariantViolation.
struct GraphCycleError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The audio graph runtime: the node-type registry, the graph the instruction batches build, and
// the render sequences it compiles for the audio thread.
//
// Threads: applyInstructions, buildRenderSequence, gc and pruneSharedResources run on the message
// thread; process runs on the audio thread, at the same time. Sequences reach the audio thread only
// through sequenceQueue (and, when that is full, a one-slot hand-over of the newest commit).
template <typename FloatType>
class Runtime
{
public:
    using Sequence = GraphRenderSequence<FloatType>;
    using Factory = NodeFactory<FloatType>;

    struct GraphEntry
    {
        std::shared_ptr<GraphNode<FloatType>> node;
        std::vector<InletConnection> children;
        std::vector<OutletConnection> parents;
    };

    static constexpr std::size_t sequenceQueueSize = 32;
    static constexpr std::size_t sequencePoolSize = 4;

    // Output channels a connection may read: 0 up to this, exclusive. Each one used costs a
    // buffer at every commit, so a script cannot make the commit allocate without bound.
    static constexpr int64_t maxOutputChannels = 64;

    // Host channels whose pointers the runtime keeps for the parts of a host block longer than
    // blockSize; more channels take their pointers on the audio thread's stack.
    static constexpr std::size_t maxChunkedHostChannels = 64;

    // Knows no node type until registerNodeType adds them (DefaultNodeTypes::registerInto adds the
    // built-in ones). Throws std::invalid_argument for a block size below 1.
    Runtime (double sampleRate, int32_t blockSize);

    ~Runtime() = default;

    Runtime (Runtime const&) = delete;
    Runtime& operator= (Runtime const&) = delete;

    // Message thread: adds a node type; NodeTypeAlreadyExists (and the first factory stays) when
    // the name is taken.
    int registerNodeType (std::string const& typeName, Factory factory);

    // Message thread: applies one instruction batch and returns its first result other than Ok
    // (the instructions before it stay applied), or Ok. A node's setProperty or the commit may
    // throw; the exception reaches the caller and the runtime stays usable.
    int applyInstructions (js::Array const& batch);

    // Host reset (runtime lock held exclusively): reset() of every node.
    void resetAllNodes();

    // Message thread: compiles the current roots into a sequence taken from the pool.
    // Throws GraphCycleError for a cycle, std::out_of_range for a connection to a missing node.
    std::shared_ptr<Sequence> buildRenderSequence();

    // Audio thread, once per host block: switches to the newest committed sequence and renders it,
    // in parts of at most blockSize samples. Before the first commit arrives the outputs are left
    // untouched. Never allocates, frees or locks.
    void process (FloatType const* const* inputs, std::size_t numInputs, FloatType** outputs, std::size_t numOutputs,
                  std::size_t numSamples, void* userData);

    // Message thread: empties pooled sequences nothing else holds, then removes the nodes that only
    // the node table holds (destroying them here). Returns the ids removed, ascending.
    std::set<int32_t> gc();

    // Message thread: removes the shared resources that only the resource map holds.
    void pruneSharedResources();

    // Message thread: ids (ascending) of the roots that are switched off and whose fade-out has
    // ended while the node table still holds them: the next commit leaves them out of the render
    // sequence, and a gc after the audio thread has taken that sequence removes them.
    std::vector<int32_t> getRetiredRoots() const;

    SharedResourceMap& getSharedResources() noexcept { return sharedResources; }
    std::unordered_map<int32_t, GraphEntry> const& getNodeTable() const noexcept { return nodeTable; }
    std::set<int32_t> const& getCurrentRoots() const noexcept { return currentRoots; }
    double getSampleRate() const noexcept { return sampleRate; }
    int32_t getBlockSize() const noexcept { return blockSize; }

    // Message thread: the node of an id, or an empty pointer.
    std::shared_ptr<GraphNode<FloatType>> getNode (int32_t id) const;

    // Message thread: the sequence the audio thread rendered last (null before the first). It stays
    // valid while the caller is on the message thread: the pool keeps every sequence alive and only
    // this thread rebuilds one.
    Sequence const* getCurrentSequence() const noexcept { return currentSequenceView.load(); }

    // Message thread: committed sequences that have not reached the audio thread yet.
    std::size_t numPendingSequences() const noexcept
    {
        return sequenceQueue.size() + (overflowSlot.load() != nullptr ? 1 : 0);
    }

    std::size_t getSequencePoolSize() const noexcept { return sequencePool.size(); }

private:
    int createNode (js::Array const& instruction);
    int appendChild (js::Array const& instruction);
    int setProperty (js::Array const& instruction);
    int activateRoots (js::Array const& instruction);
    int commit();

    void traverse (std::set<int32_t>& visited, std::vector<int32_t>& order, int32_t id);
    // A root heading for silence that has reached it.
    static bool hasFadedOut (RootNode<FloatType> const& root) noexcept
    {
        auto const target = root.getTargetGain();
        return target <= 0.5f && std::abs (target - root.getCurrentGain()) <= 0.000001f;
    }
    void linkSharedSteps (Sequence& sequence);
    GraphEntry& entryOf (int32_t id);

    void publish (std::shared_ptr<Sequence> sequence);
    void releaseAdoptedSequences();

    // Audio thread.
    void takeNewestSequence();
    void adopt (std::shared_ptr<Sequence>&& sequence);

    BufferAllocator<FloatType> bufferAllocator;
    std::shared_ptr<Sequence> currentSequence;
    SingleWriterSingleReaderQueue<std::shared_ptr<Sequence>> sequenceQueue { sequenceQueueSize };
    std::unordered_map<std::string, Factory> nodeFactories;
    std::unordered_map<int32_t, GraphEntry> nodeTable;
    std::set<int32_t> currentRoots;
    RefCountedPool<Sequence> sequencePool { sequencePoolSize };
    SharedResourceMap sharedResources;
    double sampleRate;
    int32_t blockSize;

    // When sequenceQueue is full, the newest commit waits here instead, so the audio thread still
    // plays it next. The message thread keeps such sequences in overflowHolds until the audio
    // thread has taken them (adoptedCommitNumber) or a newer commit replaced them.
    std::atomic<Sequence*> overflowSlot { nullptr };
    std::vector<std::shared_ptr<Sequence>> overflowHolds;
    std::atomic<uint64_t> adoptedCommitNumber { 0 };
    uint64_t lastAdoptedCommitNumber = 0; // audio thread's copy, so an unchanged number is not stored again
    uint64_t commitCounter = 0;

    // The audio thread's current sequence, for readers on the message thread.
    std::atomic<Sequence*> currentSequenceView { nullptr };

    // Host channel pointers of one part of a long block; audio thread only.
    std::array<FloatType const*, maxChunkedHostChannels> chunkInputs {};
    std::array<FloatType*, maxChunkedHostChannels> chunkOutputs {};
};

//==============================================================================
template <typename FloatType>
Runtime<FloatType>::Runtime (double sampleRateToUse, int32_t blockSizeToUse)
    : bufferAllocator (static_cast<std::size_t> (blockSizeToUse > 0 ? blockSizeToUse : 1)),
      sampleRate (sampleRateToUse),
      blockSize (blockSizeToUse)
{
    if (blockSizeToUse < 1)
        throw std::invalid_argument ("The runtime's block size must be at least 1, not " + std::to_string (blockSizeToUse));
}

template <typename FloatType>
int Runtime<FloatType>::registerNodeType (std::string const& typeName, Factory factory)
{
    return nodeFactories.try_emplace (typeName, std::move (factory)).second ? Ok : NodeTypeAlreadyExists;
}

template <typename FloatType>
std::shared_ptr<GraphNode<FloatType>> Runtime<FloatType>::getNode (int32_t id) const
{
    auto const it = nodeTable.find (id);
    return it != nodeTable.end() ? it->second.node : nullptr;
}

//==============================================================================
template <typename FloatType>
int Runtime<FloatType>::applyInstructions (js::Array const& batch)
{
    enum Opcode : int32_t
    {
        createNodeOp = 0,
        appendChildOp = 2,
        setPropertyOp = 3,
        activateRootsOp = 4,
        commitOp = 5,
    };

    bool activated = false;

    for (auto const& instruction : batch)
    {
        if (! instruction.isArray() || instruction.getArray().empty() || ! instruction.getArray()[0].isNumber())
            return InvalidInstructionFormat;

        auto const& elements = instruction.getArray();
        int result = Ok;

        switch (detail::truncateToInt32 (elements[0].getNumber()))
        {
            case createNodeOp: result = createNode (elements); break;
            case appendChildOp: result = appendChild (elements); break;
            case setPropertyOp: result = setProperty (elements); break;
            case activateRootsOp:
                result = activateRoots (elements);
                activated = activated || result == Ok;
                break;
            case commitOp:
                if (activated)
                    result = commit();
                break;
            default: break; // opcode 1 and unknown opcodes are skipped
        }

        if (result != Ok)
            return result;
    }

    return Ok;
}

template <typename FloatType>
int Runtime<FloatType>::createNode (js::Array const& instruction)
{
    if (instruction.size() < 3)
        return InvalidInstructionFormat;

    if (! instruction[1].isNumber() || ! instruction[2].isString())
        return InvalidInstructionFormat;

    auto const factory = nodeFactories.find (instruction[2].getString());

    if (factory == nodeFactories.end())
        return NodeTypeNotRecognized;

    auto const id = detail::truncateToInt32 (instruction[1].getNumber());

    if (nodeTable.contains (id))
        return NodeAlreadyExists;

    auto node = factory->second (id, sampleRate, blockSize);

    if (node == nullptr)
        throw std::logic_error ("The factory of node type \"" + instruction[2].getString() + "\" made no node");

    nodeTable.emplace (id, GraphEntry { std::move (node), {}, {} });
    return Ok;
}

template <typename FloatType>
int Runtime<FloatType>::appendChild (js::Array const& instruction)
{
    if (instruction.size() < 4)
        return InvalidInstructionFormat;

    if (! instruction[1].isNumber() || ! instruction[2].isNumber() || ! instruction[3].isNumber())
        return InvalidInstructionFormat;

    auto const parentId = detail::truncateToInt32 (instruction[1].getNumber());
    auto const childId = detail::truncateToInt32 (instruction[2].getNumber());
    auto const channel = static_cast<int64_t> (detail::truncateToInt32 (instruction[3].getNumber()));

    auto const parent = nodeTable.find (parentId);

    if (parent == nodeTable.end())
        return NodeNotFound;

    auto const child = nodeTable.find (childId);

    if (child == nodeTable.end())
        return NodeNotFound;

    if (channel < 0 || channel >= maxOutputChannels)
        return InvalidInstructionFormat;

    parent->second.children.push_back ({ childId, channel });
    child->second.parents.push_back ({ parentId, channel });
    return Ok;
}

template <typename FloatType>
int Runtime<FloatType>::setProperty (js::Array const& instruction)
{
    if (instruction.size() < 4)
        return InvalidInstructionFormat;

    if (! instruction[1].isNumber() || ! instruction[2].isString())
        return InvalidInstructionFormat;

    auto const entry = nodeTable.find (detail::truncateToInt32 (instruction[1].getNumber()));

    if (entry == nodeTable.end())
        return NodeNotFound;

    return entry->second.node->setProperty (instruction[2].getString(), instruction[3], sharedResources);
}

template <typename FloatType>
int Runtime<FloatType>::activateRoots (js::Array const& instruction)
{
    if (instruction.size() < 2 || ! instruction[1].isArray())
        return InvalidInstructionFormat;

    std::set<int32_t> newRoots;

    for (auto const& element : instruction[1].getArray())
    {
        if (! element.isNumber())
            return InvalidInstructionFormat;

        auto const id = detail::truncateToInt32 (element.getNumber());
        auto const entry = nodeTable.find (id);

        if (entry == nodeTable.end())
            return NodeNotFound;

        auto* root = dynamic_cast<RootNode<FloatType>*> (entry->second.node.get());

        if (root == nullptr)
            continue;

        root->setProperty ("active", js::Value (true));
        newRoots.insert (id);
    }

    for (auto const id : currentRoots)
    {
        auto const entry = nodeTable.find (id);

        if (entry == nodeTable.end())
            continue;

        auto* root = dynamic_cast<RootNode<FloatType>*> (entry->second.node.get());

        if (root == nullptr)
            continue;

        if (! newRoots.contains (id))
            root->setProperty ("active", js::Value (false));

        // A root that was switched off stays while its fade-out runs.
        if (! hasFadedOut (*root))
            newRoots.insert (id);
    }

    currentRoots = std::move (newRoots);
    return Ok;
}

template <typename FloatType>
int Runtime<FloatType>::commit()
{
    std::shared_ptr<Sequence> sequence;

    try
    {
        sequence = buildRenderSequence();
    }
    catch (GraphCycleError const&)
    {
        return InvariantViolation;
    }

    publish (std::move (sequence));
    return Ok;
}

//==============================================================================
template <typename FloatType>
typename Runtime<FloatType>::GraphEntry& Runtime<FloatType>::entryOf (int32_t id)
{
    auto const it = nodeTable.find (id);

    if (it == nodeTable.end())
        throw std::out_of_range ("The graph refers to node " + std::to_string (id) + ", which does not exist");

    return it->second;
}

template <typename FloatType>
std::shared_ptr<typename Runtime<FloatType>::Sequence> Runtime<FloatType>::buildRenderSequence()
{
    auto sequence = sequencePool.allocate();
    sequence->clear();
    bufferAllocator.reset();

    // Active roots in descending id order, then those still fading out in ascending order.
    std::vector<std::shared_ptr<RootNode<FloatType>>> activeRoots;
    std::vector<std::shared_ptr<RootNode<FloatType>>> fadingRoots;

    for (auto const id : currentRoots)
    {
        auto root = std::dynamic_pointer_cast<RootNode<FloatType>> (entryOf (id).node);

        if (root == nullptr)
            continue;

        if (root->getPropertyWithDefault ("active", false))
            activeRoots.push_back (std::move (root));
        else
            fadingRoots.push_back (std::move (root));
    }

    std::reverse (activeRoots.begin(), activeRoots.end());
    activeRoots.insert (activeRoots.end(), fadingRoots.begin(), fadingRoots.end());

    std::set<int32_t> visited;
    std::vector<int32_t> order;

    for (auto& root : activeRoots)
    {
        RootRenderSequence<FloatType> rootSequence (root, sequence->bufferMap);
        order.clear();
        traverse (visited, order, root->getId());

        for (auto const id : order)
        {
            auto& entry = entryOf (id);

            if (entry.children.empty())
                rootSequence.push (bufferAllocator, entry.node, entry.parents);
            else
                rootSequence.push (bufferAllocator, entry.node, entry.children, entry.parents);
        }

        sequence->roots.push_back (std::move (rootSequence));
    }

    linkSharedSteps (*sequence);

    for (auto& rootSequence : sequence->roots)
    {
        rootSequence.finish();

        if (auto const it = sequence->bufferMap.find ({ rootSequence.root->getId(), 0 }); it != sequence->bufferMap.end())
            rootSequence.rootOutput = it->second;
    }

    sequence->finish();

    return sequence;
}

// For every root sequence, the steps of earlier root sequences that its nodes read, directly or
// through other nodes: those become shared steps of their root, used by this one.
template <typename FloatType>
void Runtime<FloatType>::linkSharedSteps (Sequence& sequence)
{
    struct Place
    {
        std::size_t root;
        std::size_t step;
    };

    std::unordered_map<int32_t, Place> placement;

    for (std::size_t r = 0; r < sequence.roots.size(); ++r)
        for (std::size_t i = 0; i < sequence.roots[r].nodes.size(); ++i)
            placement.emplace (sequence.roots[r].nodes[i]->getId(), Place { r, i });

    // (root, step) -> the later roots that read it.
    std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> users;

    for (std::size_t r = 0; r < sequence.roots.size(); ++r)
    {
        std::unordered_set<int32_t> reached;
        std::vector<int32_t> pending;

        for (auto const& node : sequence.roots[r].nodes)
            for (auto const& child : entryOf (node->getId()).children)
                if (placement.at (child.source).root != r)
                    pending.push_back (child.source);

        while (! pending.empty())
        {
            auto const id = pending.back();
            pending.pop_back();

            if (! reached.insert (id).second)
                continue;

            auto const place = placement.at (id);
            users[{ place.root, place.step }].push_back (r);

            for (auto const& child : entryOf (id).children)
                pending.push_back (child.source);
        }
    }

    for (auto& [place, readers] : users)
        sequence.roots[place.first].sharedSteps.push_back ({ place.second, std::move (readers), true });
}

// Post-order walk below id: every node after the nodes it reads, id last. Nodes already visited
// (by an earlier root) are left out. Iterative, so long chains cannot overflow the stack.
template <typename FloatType>
void Runtime<FloatType>::traverse (std::set<int32_t>& visited, std::vector<int32_t>& order, int32_t id)
{
    if (visited.contains (id))
        return;

    struct Frame
    {
        int32_t id;
        GraphEntry const* entry;
        std::size_t nextChild;
    };

    std::vector<Frame> path { Frame { id, &entryOf (id), 0 } };
    std::unordered_set<int32_t> onPath { id };

    while (! path.empty())
    {
        auto& frame = path.back();

        if (frame.nextChild < frame.entry->children.size())
        {
            auto const childId = frame.entry->children[frame.nextChild++].source;

            if (visited.contains (childId))
                continue;

            if (onPath.contains (childId))
                throw GraphCycleError ("The graph has a cycle through node " + std::to_string (childId));

            path.push_back ({ childId, &entryOf (childId), 0 });
            onPath.insert (childId);
            continue;
        }

        order.push_back (frame.id);
        visited.insert (frame.id);
        onPath.erase (frame.id);
        path.pop_back();
    }
}

template <typename FloatType>
void Runtime<FloatType>::publish (std::shared_ptr<Sequence> sequence)
{
    sequence->commitNumber = ++commitCounter;
    releaseAdoptedSequences();

    // While a commit waits in the overflow slot, newer ones go there too, so the audio thread
    // never takes an older commit after a newer one.
    if (overflowSlot.load() == nullptr && sequenceQueue.push (std::move (sequence)))
        return;

    overflowHolds.push_back (sequence);

    if (auto* replaced = overflowSlot.exchange (sequence.get()))
        std::erase_if (overflowHolds, [replaced] (auto const& held) { return held.get() == replaced; });
}

template <typename FloatType>
void Runtime<FloatType>::releaseAdoptedSequences()
{
    auto const adopted = adoptedCommitNumber.load();
    auto const* waiting = overflowSlot.load();

    std::erase_if (overflowHolds, [adopted, waiting] (auto const& held) {
        return held.get() != waiting && held->commitNumber <= adopted;
    });
}

//==============================================================================
template <typename FloatType>
void Runtime<FloatType>::adopt (std::shared_ptr<Sequence>&& sequence)
{
    if (sequence == nullptr)
        return;

    if (currentSequence == nullptr || sequence->commitNumber > currentSequence->commitNumber)
    {
        currentSequenceView.store (sequence.get());
        currentSequence = std::move (sequence); // the pool still holds the one released here
    }
}

template <typename FloatType>
void Runtime<FloatType>::takeNewestSequence()
{
    std::shared_ptr<Sequence> next;

    while (sequenceQueue.pop (next))
        adopt (std::move (next));

    // The message thread holds a sequence in the overflow slot until adoptedCommitNumber reaches it,
    // so taking a reference here never races with its reuse. The slot is empty in almost every
    // block: look before taking.
    if (overflowSlot.load (std::memory_order_relaxed) != nullptr)
        if (auto* waiting = overflowSlot.exchange (nullptr))
            adopt (waiting->shared_from_this());

    if (currentSequence != nullptr && currentSequence->commitNumber != lastAdoptedCommitNumber)
    {
        lastAdoptedCommitNumber = currentSequence->commitNumber;
        adoptedCommitNumber.store (lastAdoptedCommitNumber);
    }
}

template <typename FloatType>
void Runtime<FloatType>::process (FloatType const* const* inputs, std::size_t numInputs, FloatType** outputs,
                                  std::size_t numOutputs, std::size_t numSamples, void* userData)
{
    takeNewestSequence();

    if (currentSequence == nullptr)
        return;

    for (std::size_t ch = 0; ch < numOutputs; ++ch)
        std::fill_n (outputs[ch], numSamples, FloatType (0));

    auto const maxChunk = static_cast<std::size_t> (blockSize);

    if (numSamples <= maxChunk)
    {
        HostContext<FloatType> host { inputs, numInputs, outputs, numOutputs, numSamples, userData };
        currentSequence->render (host);
        return;
    }

    // Node buffers hold blockSize samples: a longer host block is rendered in parts, each with
    // every host channel. The channel pointers of a part live in the runtime's arrays, or on this
    // thread's stack for hosts with more channels than those hold.
    auto* partInputs = numInputs <= maxChunkedHostChannels
                           ? chunkInputs.data()
                           : static_cast<FloatType const**> (alloca (numInputs * sizeof (FloatType const*)));
    auto* partOutputs = numOutputs <= maxChunkedHostChannels
                            ? chunkOutputs.data()
                            : static_cast<FloatType**> (alloca (numOutputs * sizeof (FloatType*)));

    for (std::size_t start = 0; start < numSamples; start += maxChunk)
    {
        for (std::size_t ch = 0; ch < numInputs; ++ch)
            partInputs[ch] = inputs[ch] + start;

        for (std::size_t ch = 0; ch < numOutputs; ++ch)
            partOutputs[ch] = outputs[ch] + start;

        HostContext<FloatType> host { partInputs, numInputs, partOutputs, numOutputs,
                                      std::min (maxChunk, numSamples - start), userData };
        currentSequence->render (host);
    }
}

//==============================================================================
template <typename FloatType>
std::set<int32_t> Runtime<FloatType>::gc()
{
    releaseAdoptedSequences();

    sequencePool.forEach ([] (std::shared_ptr<Sequence>& entry) {
        if (entry == nullptr)
            return;

        // Held by the pool and this copy only: the audio thread is done with it.
        auto const held = entry;

        if (RefCountedPool<Sequence>::isHeldOnlyBy (held, 2))
            held->clear();
    });

    std::set<int32_t> removed;

    for (auto it = nodeTable.begin(); it != nodeTable.end();)
    {
        if (it->second.node.use_count() != 1)
        {
            ++it;
            continue;
        }

        auto const id = it->first;
        removed.insert (id);

        for (auto const& child : it->second.children)
            if (auto const c = nodeTable.find (child.source); c != nodeTable.end())
                std::erase_if (c->second.parents, [id] (auto const& parent) { return parent.destination == id; });

        it = nodeTable.erase (it);
    }

    return removed;
}

template <typename FloatType>
void Runtime<FloatType>::pruneSharedResources()
{
    sharedResources.prune();
}

template <typename FloatType>
std::vector<int32_t> Runtime<FloatType>::getRetiredRoots() const
{
    std::vector<int32_t> retired;

    for (auto const& [id, entry] : nodeTable)
    {
        auto const* root = dynamic_cast<RootNode<FloatType> const*> (entry.node.get());

        if (root != nullptr && ! root->getPropertyWithDefault ("active", false) && hasFadedOut (*root))
            retired.push_back (id);
    }

    std::sort (retired.begin(), retired.end());
    return retired;
}

template <typename FloatType>
void Runtime<FloatType>::resetAllNodes()
{
    for (auto& [id, entry] : nodeTable)
        entry.node->reset();
}
} // namespace elem
