// A link to a simulated matrix in the same process, without sockets: every message sent goes
// to the simulator's core, and its answers wait in the link, each until its delay has passed,
// for the reads. Any number of them live side by side, each with its own matrix.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/vaxo_link.h"
#include "sim/vaxo_sim.h"

class SimCoreLink : public VaxoLink {
  public:
    explicit SimCoreLink(vaxosim::SimCore& core) : m_core(core) {}

    int startup() override { return 0; }
    void cleanup() override {}
    void openReplyPort(int useTcp) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        (useTcp ? m_tcpOpen : m_udpOpen) = true;
    }
    void closeReplyPorts() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tcpOpen = m_udpOpen = false;
        m_waiting.clear();
    }
    bool bound(int useTcp) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return useTcp ? m_tcpOpen : m_udpOpen;
    }
    int udpBufferSize() const override { return bound(0) ? 16 * 1024 * 1024 : 0; }

    int send(const uint8_t destination[4], uint16_t, int useTcp, const uint8_t* envelope,
             int envelopeLength, const uint8_t* payload, int length) override {
        std::vector<uint8_t> message(envelope, envelope + envelopeLength);
        if (length > 0) message.insert(message.end(), payload, payload + length);
        const std::vector<vaxosim::Outgoing> answers =
            m_core.handle(message.data(), message.size(), useTcp != 0, destination);
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const vaxosim::Outgoing& answer : answers) {
                if (!(answer.tcp ? m_tcpOpen : m_udpOpen)) continue;  // nobody listens
                Reply reply;
                reply.tcp = answer.tcp;
                std::memcpy(reply.from, answer.from, 4);
                reply.bytes = answer.bytes;
                reply.due = now + std::chrono::milliseconds(answer.delayMs);
                m_waiting.insert(
                    std::upper_bound(m_waiting.begin(), m_waiting.end(), reply,
                                     [](const Reply& a, const Reply& b) { return a.due < b.due; }),
                    reply);
            }
        }
        m_arrived.notify_all();
        return 0;
    }

    int receive(int useTcp, const uint8_t expectedPeer[4], uint8_t* buffer, int size,
                Deadline deadline) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            Reply reply;
            if (!take(lock, useTcp != 0, deadline, &reply)) return 0;
            if (expectedPeer && std::memcmp(reply.from, expectedPeer, 4) != 0) continue;
            const int count = std::min(size, static_cast<int>(reply.bytes.size()));
            std::memcpy(buffer, reply.bytes.data(), static_cast<size_t>(count));
            return count;
        }
    }

    // The MAC of each discovery answer handed to the host so far, in the order handed.
    std::vector<std::string> deliveredMacs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveredMacs;
    }

    int receiveDatagrams(uint8_t* buffers, int size, int* lengths, int count, Deadline deadline,
                         uint8_t* sources) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        int read = 0;
        Reply reply;
        // The first waits until the deadline; the rest are only those already due.
        while (read < count &&
               take(lock, false, read == 0 ? deadline : std::chrono::steady_clock::now(), &reply)) {
            const int n = std::min(size, static_cast<int>(reply.bytes.size()));
            std::memcpy(buffers + static_cast<size_t>(read) * static_cast<size_t>(size),
                        reply.bytes.data(), static_cast<size_t>(n));
            lengths[read] = n;
            noteDelivered(reply);
            if (sources) std::memcpy(sources + 4 * read, reply.from, 4);
            ++read;
        }
        return read;
    }

  private:
    struct Reply {
        bool tcp = false;
        uint8_t from[4] = {};
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point due;
    };

    // A discovery answer is the envelope (14 bytes), then the frame's marker, code 255 (two
    // bytes), length (two) and header check before its 51-byte record, whose MAC is at 44.
    void noteDelivered(const Reply& reply) {
        constexpr size_t kRecord = 14 + 6;
        if (reply.bytes.size() >= kRecord + 51 && reply.bytes[15] == 0 && reply.bytes[16] == 0xFF)
            m_deliveredMacs.emplace_back(
                reinterpret_cast<const char*>(reply.bytes.data() + kRecord + 44), 6);
    }

    // The earliest reply of that kind once it is due, waiting no later than `deadline`.
    bool take(std::unique_lock<std::mutex>& lock, bool tcp, Deadline deadline, Reply* out) {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            auto first = std::find_if(m_waiting.begin(), m_waiting.end(),
                                      [tcp](const Reply& r) { return r.tcp == tcp; });
            if (first != m_waiting.end() && first->due <= now) {
                *out = std::move(*first);
                m_waiting.erase(first);
                return true;
            }
            if (now >= deadline) return false;
            const auto until = first != m_waiting.end() ? std::min(first->due, deadline) : deadline;
            m_arrived.wait_until(lock, until);
        }
    }

    vaxosim::SimCore& m_core;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Reply> m_waiting;  // by due time
    bool m_tcpOpen = false;
    bool m_udpOpen = false;
    std::vector<std::string> m_deliveredMacs;
};
