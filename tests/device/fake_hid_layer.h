/*
 * Stands in for the HID layer: the test plugs, unplugs and refuses devices, while code under test
 * enumerates and opens them through the HidLayer interface and sends reports through the
 * connections it gets back. Each connection holds a shared pointer to the layer and forwards every
 * send to record, which counts the attempt, fails it for an unplugged path, and otherwise stores
 * it with a timestamp and wakes wait_for. All state sits under one mutex. The layer must already
 * be owned by a shared_ptr when open is called, since open uses shared_from_this.
 */
#pragma once

// HID devices that cannot exist here: a listing the test edits (plug,
// unplug) and a record of every report each device was sent.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/hid_layer.h"

namespace glimmerly::test {

struct SentReport {
    std::string path;
    LightReport report;
    std::chrono::steady_clock::time_point at;
};

class FakeHidLayer final : public HidLayer, public std::enable_shared_from_this<FakeHidLayer> {
public:
    // Plugging clears the path from the unplugged list, so writes to it succeed again; duplicates
    // are not checked, so plugging the same entry twice lists it twice.
    void plug(HidDeviceEntry entry) {
        std::lock_guard lock(mutex_);
        std::erase(unplugged_, entry.path);
        entries_.push_back(std::move(entry));
    }
    void unplug(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const HidDeviceEntry& e) { return e.path == path; });
        // The path is remembered so connections opened before the unplug start failing.
        unplugged_.push_back(path);
    }
    void refuse_open(const std::string& path) {
        std::lock_guard lock(mutex_);
        // Refusals are never lifted, not even by plug.
        refused_.push_back(path);
    }

    std::vector<SentReport> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int enumerations() const {
        std::lock_guard lock(mutex_);
        return enumerations_;
    }
    int write_attempts(const std::string& path) const {
        std::lock_guard lock(mutex_);
        // Counts every send, failed ones included, unlike sent().
        return attempts_.contains(path) ? attempts_.at(path) : 0;
    }
    // Waits until a sent report satisfies the test.
    bool wait_for(const std::function<bool(const SentReport&)>& test, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        // The predicate is also checked before waiting, so a report sent earlier satisfies it at
        // once.
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(sent_.begin(), sent_.end(), test);
        });
    }

    Result<std::vector<HidDeviceEntry>> enumerate() override {
        std::lock_guard lock(mutex_);
        ++enumerations_;
        // Returns a copy, so later plugs or unplugs do not change a listing already handed out.
        return entries_;
    }

    Result<std::unique_ptr<HidConnection>> open(const std::string& path) override {
        std::lock_guard lock(mutex_);
        if (std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
            return fail("could not open the light", "Permission denied");
        }
        // The shared pointer keeps the layer alive for as long as any connection exists.
        return std::make_unique<Connection>(shared_from_this(), path);
    }

private:
    class Connection final : public HidConnection {
    public:
        Connection(std::shared_ptr<FakeHidLayer> layer, std::string path)
            : layer_(std::move(layer)), path_(std::move(path)) {}
        Done send(const LightReport& report) override { return layer_->record(path_, report); }

    private:
        std::shared_ptr<FakeHidLayer> layer_;
        std::string path_;
    };

    Done record(const std::string& path, const LightReport& report) {
        std::lock_guard lock(mutex_);
        // The attempt is counted before the unplug check, which is why failed writes show up in
        // write_attempts.
        ++attempts_[path];
        // A pulled device fails every write, as hidraw does after removal.
        if (std::find(unplugged_.begin(), unplugged_.end(), path) != unplugged_.end()) {
            return fail("could not write to the light", "No such device");
        }
        sent_.push_back({path, report, std::chrono::steady_clock::now()});
        changed_.notify_all();
        return {};
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HidDeviceEntry> entries_;
    std::vector<std::string> refused_;
    std::vector<std::string> unplugged_;
    std::vector<SentReport> sent_;
    std::map<std::string, int> attempts_;
    int enumerations_ = 0;
};

}  // namespace glimmerly::test
