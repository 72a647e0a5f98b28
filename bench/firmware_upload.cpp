// A 64 MiB firmware image uploaded to a simulated receiver over loopback, beside a raw loop
// that moves the same chunks with the same connection pattern (one connection per request,
// the device connecting back for each answer) without the protocol layer.
//   firmware_upload [--mib 64]
// The simulator runs as its own process (vaxo-sim next to this program), so the peak resident
// memory printed is the host's alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

const uint8_t kReceiverIp[4] = {127, 0, 0, 3};  // vaxo-sim --tx 1 --rx 1: the receiver

std::string SimProgram() {
    return bench::SiblingProgram("vaxo-sim");
}

pid_t StartSim() {
    return bench::StartSiblingUntilReady("vaxo-sim",
                                         {"--tx", "1", "--rx", "1", "--upgrade-ms", "50"});
}

// The protocol path: returns the seconds until the upload phase ended (the first state poll).
double ProtocolUpload(const std::vector<uint8_t>& image, int* finalState) {
    bench::StartHost();
    tUpgradeProgress progress;
    std::atomic<bool> polling{false};
    bench::Clock::time_point uploaded{};
    std::thread monitor([&] {
        while (progress.state.load() == VAXO_UPGRADE_UPLOADING && !polling)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uploaded = bench::Clock::now();
    });
    const auto start = bench::Clock::now();
    VaxoRxUpgradeFirmware(kReceiverIp, image.data(), static_cast<int32_t>(image.size()), &progress);
    polling = true;
    monitor.join();
    *finalState = progress.state;
    VaxoNetClose();
    return bench::Seconds(uploaded - start);
}

// The same chunks, framed and enveloped by hand, each sent on its own connection, the answer
// taken from the device's connection back to port 9011, read once.
double RawUpload(const std::vector<uint8_t>& image, int* failures) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(VAXO_HOST_TCP_PORT);
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener, 1);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(VAXO_DEVICE_TCP_PORT);
    std::memcpy(&device.sin_addr, kReceiverIp, 4);

    std::vector<uint8_t> message(VAXO_ENVELOPE_SIZE + VAXO_SEND_BUFFER_SIZE);
    VaxoBuildEnvelope(bench::kHostIp, 1, nullptr, 0, message.data(), VAXO_ENVELOPE_SIZE);
    uint8_t* frame = message.data() + VAXO_ENVELOPE_SIZE;
    const uint32_t size = static_cast<uint32_t>(image.size());
    const auto start = bench::Clock::now();
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t n = std::min<uint32_t>(size - offset, VAXO_UPGRADE_CHUNK);
        const uint32_t dataLength = VAXO_UPGRADE_HEADER + n;
        const uint32_t header[3] = {htonl(size), htonl(offset), htonl(n)};
        frame[0] = VAXO_FRAME_MARKER;
        frame[1] = 0;
        frame[2] = 37;
        frame[3] = static_cast<uint8_t>((dataLength + 1) >> 8);
        frame[4] = static_cast<uint8_t>(dataLength + 1);
        frame[5] = VaxoCheckSum(frame + 1, 4);
        frame[6] = 0;
        std::memcpy(frame + 7, header, sizeof header);
        std::memcpy(frame + 6 + VAXO_UPGRADE_HEADER, image.data() + offset, n);
        frame[6 + dataLength] = VaxoCheckSum(frame + 6, static_cast<int>(dataLength));
        offset += n;

        const int s = socket(AF_INET, SOCK_STREAM, 0);
        connect(s, reinterpret_cast<sockaddr*>(&device), sizeof device);
        send(s, message.data(), VAXO_ENVELOPE_SIZE + dataLength + VAXO_FRAME_OVERHEAD,
             MSG_NOSIGNAL);
        close(s);
        pollfd wait{listener, POLLIN, 0};
        uint8_t answer[1500];
        if (poll(&wait, 1, 1000) != 1) {
            ++*failures;
            continue;
        }
        const int c = accept(listener, nullptr, nullptr);
        pollfd readable{c, POLLIN, 0};
        if (poll(&readable, 1, 1000) != 1 || recv(c, answer, sizeof answer, 0) <= 0) ++*failures;
        close(c);
    }
    const double seconds = bench::Seconds(bench::Clock::now() - start);
    close(listener);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = bench::Option(argc, argv, "--mib", 64);
    const pid_t sim = StartSim();
    if (sim <= 0) {
        std::fprintf(stderr, "could not start %s\n", SimProgram().c_str());
        return 1;
    }
    std::vector<uint8_t> image(static_cast<size_t>(mib) << 20);
    std::mt19937 random(5);
    for (auto& b : image) b = static_cast<uint8_t>(random());

    // Each path runs twice, in the order protocol, raw, raw, protocol, so that a slower or
    // faster stretch of the machine (closed connections piling up in TIME_WAIT, for one)
    // weighs on both alike.
    int state = -1, rawFailures = 0;
    double protocol = ProtocolUpload(image, &state);
    double raw = RawUpload(image, &rawFailures);
    raw = (raw + RawUpload(image, &rawFailures)) / 2;
    protocol = (protocol + ProtocolUpload(image, &state)) / 2;
    bench::StopSibling(sim);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double protocolRate = static_cast<double>(mib) / protocol;
    const double rawRate = static_cast<double>(mib) / raw;
    std::printf("image: %ld MiB in %zu chunks; final state %d (%s); raw loop failures %d\n", mib,
                (image.size() + VAXO_UPGRADE_CHUNK - 1) / VAXO_UPGRADE_CHUNK, state,
                VaxoUpgradeStateText(state) ? VaxoUpgradeStateText(state) : "?", rawFailures);
    std::printf(
        "upload phase (mean of two runs each): protocol %.1f MiB/s (%.2f s), raw loop %.1f MiB/s "
        "(%.2f s), ratio %.2f\n",
        protocolRate, protocol, rawRate, raw, protocolRate / rawRate);
    std::printf("peak resident memory: %.1f MiB (image %ld MiB + 32 MiB = %ld MiB allowed)\n",
                peakMib, mib, mib + 32);
    const bool met = protocolRate / rawRate >= 0.7 && peakMib <= static_cast<double>(mib + 32);
    std::printf("target: ratio >= 0.7 and memory within the image + 32 MiB: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
