#include "fuzz/reference/reference_dispatcher.h"

#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "image/depex.h"

namespace fuzz {

namespace {

constexpr uint32_t kPermanentMemoryPpi = SAMPLE_SCRIPT_OWN_PPIS;
constexpr uint32_t kDxeIplPpi = SAMPLE_SCRIPT_OWN_PPIS + 1;
// A volume-info PPI: not one of the numbered PPIs, but it takes its place in
// the database and the core's callback learns of the volume from it.
constexpr uint32_t kVolumeInfoPpi = 100;
constexpr uint32_t kMaxVolumes = 8;
constexpr size_t kGuidSize = 16;

const EFI_GUID kPpis[SAMPLE_SCRIPT_PPIS] = SAMPLE_SCRIPT_PPI_GUIDS;

enum PeimState : uint8_t { kNotStarted = 0, kStarted = 1, kShadowAsked = 2, kShadowed = 3 };

// The dispatch that called the switch never goes on: its frames unwind.
struct Abandoned {};

struct Ppi {
  uint32_t number;  // a PPI number, or kVolumeInfoPpi
  uint32_t volume;  // the layout volume a volume-info PPI announces
};

struct Notification {
  uint32_t ppi;      // what it waits for
  uint32_t install;  // what it installs the first time it runs
  bool ran = false;
};

struct KnownVolume {
  uint32_t layout_index;
  bool scanned = false;
  std::vector<uint32_t> order;  // PEIM indices in dispatch order
  uint32_t apriori = 0;
  std::vector<uint8_t> state;
};

class Model {
 public:
  explicit Model(const Layout &layout) : layout_(layout) {}

  DispatchOutcome run() {
    firstEntry();
    try {
      dispatch();
    } catch (const Abandoned &) {
    }
    for (const Ppi &ppi : ppis_) {
      if (ppi.number != kVolumeInfoPpi) outcome_.ppis.push_back(ppi.number);
    }
    outcome_.passes = pass_;
    return outcome_;
  }

 private:
  // --- the core's entries ---------------------------------------------------

  void firstEntry() {
    // SEC's list comes first, then the boot volume and the volume
    // notification, which runs at once for every volume-info PPI of SEC's.
    for (uint32_t v = 1; v < layout_.volumes.size(); v++) {
      if (layout_.volumes[v].announced_by_sec) ppis_.push_back({kVolumeInfoPpi, v});
    }
    addVolume(0);
    for (const Ppi &ppi : ppis_) {
      if (ppi.number == kVolumeInfoPpi) addVolume(ppi.volume);
    }
  }

  void secondEntry() {
    switch_pending_ = false;
    install(kPermanentMemoryPpi);
    install(kDxeIplPpi);  // the first hook of hook list B
    dispatch();
    throw Abandoned{};
  }

  void switchToMemory() {
    current_peim_++;
    resumed_ = true;
    secondEntry();
  }

  // --- volumes ----------------------------------------------------------------

  void addVolume(uint32_t layout_index) {
    for (const KnownVolume &known : table_) {
      if (known.layout_index == layout_index) return;
    }
    if (table_.size() == kMaxVolumes) return;
    table_.push_back({layout_index});
  }

  void scan(KnownVolume &known) {
    const LayoutVolume &volume = layout_.volumes[known.layout_index];
    std::vector<uint32_t> collected;
    for (uint32_t p = 0; p < volume.peims.size() && p < kLayoutMaxPeims; p++) collected.push_back(p);
    known.apriori = 0;
    // The search stops at the 64th PEIM: an a priori file behind it is not seen.
    bool apriori_seen = volume.apriori && (!volume.apriori_last || volume.peims.size() < kLayoutMaxPeims);
    if (apriori_seen) {
      std::vector<uint32_t> front;
      for (uint8_t position : *volume.apriori) {
        for (size_t i = 0; i < collected.size(); i++) {
          if (collected[i] != position) continue;
          front.push_back(position);
          collected.erase(collected.begin() + static_cast<ptrdiff_t>(i));
          break;
        }
      }
      known.apriori = static_cast<uint32_t>(front.size());
      front.insert(front.end(), collected.begin(), collected.end());
      collected = std::move(front);
    }
    known.order = std::move(collected);
    known.state.assign(known.order.size(), kNotStarted);
    known.scanned = true;
  }

  // --- the PPI database -------------------------------------------------------

  bool installed(uint32_t number) const {
    for (const Ppi &ppi : ppis_) {
      if (ppi.number == number) return true;
    }
    return false;
  }

  void runCallbacksFor(size_t slot) {
    if (ppis_[slot].number == kVolumeInfoPpi) addVolume(ppis_[slot].volume);
    const size_t count = callbacks_.size();
    for (size_t c = 0; c < count; c++) {
      if (callbacks_[c].ppi == ppis_[slot].number) notified(callbacks_[c]);
    }
  }

  void install(uint32_t number, uint32_t volume = 0) {
    ppis_.push_back({number, volume});
    runCallbacksFor(ppis_.size() - 1);
  }

  void reinstall(uint32_t old_number, uint32_t new_number) {
    for (size_t slot = 0; slot < ppis_.size(); slot++) {
      if (ppis_[slot].number != old_number) continue;
      ppis_[slot] = {new_number, 0};
      runCallbacksFor(slot);
      return;
    }
  }

  void notified(Notification &notification) {
    if (notification.ran) return;
    notification.ran = true;
    install(notification.install);
  }

  void registerCallback(uint32_t ppi, uint32_t install) {
    callbacks_.push_back({ppi, install});
    const size_t count = ppis_.size();
    for (size_t slot = 0; slot < count; slot++) {
      if (ppis_[slot].number == ppi) notified(callbacks_.back());
    }
  }

  // New dispatch notifications meet the PPIs seen before; every dispatch
  // notification meets the PPIs installed since; again while notifications
  // came in meanwhile.
  void processDispatchNotifications() {
    do {
      while (dispatched_notifications_ != dispatch_notifications_.size()) {
        const size_t registered = dispatch_notifications_.size();
        for (size_t n = dispatched_notifications_; n < registered; n++) {
          for (size_t slot = 0; slot < dispatched_ppis_; slot++) {
            if (dispatch_notifications_[n].ppi == ppis_[slot].number) notified(dispatch_notifications_[n]);
          }
        }
        dispatched_notifications_ = registered;
      }
      while (dispatched_ppis_ != ppis_.size()) {
        const size_t count = ppis_.size();
        const size_t registered = dispatch_notifications_.size();
        for (size_t n = 0; n < registered; n++) {
          for (size_t slot = dispatched_ppis_; slot < count; slot++) {
            if (dispatch_notifications_[n].ppi == ppis_[slot].number) notified(dispatch_notifications_[n]);
          }
        }
        dispatched_ppis_ = count;
      }
    } while (dispatched_notifications_ != dispatch_notifications_.size());
  }

  // --- dependency expressions ------------------------------------------------

  // The image tools' evaluator, which its own fuzzer holds to the core's:
  // every malformed expression is FALSE, and a PPI the scripts do not know
  // is never installed.
  bool evaluate(const image::Bytes &code) const {
    return image::evaluateDepex(code, [this](const EFI_GUID &guid) {
      for (uint32_t n = 0; n < SAMPLE_SCRIPT_PPIS; n++) {
        if (std::memcmp(&guid, &kPpis[n], kGuidSize) == 0) return installed(n);
      }
      return false;
    });
  }

  // A priori PEIMs are started without their depex: the count is the
  // volume's own, not the last one any volume's scan left.
  bool depexSatisfied(const KnownVolume &known, uint32_t position) const {
    if (position < known.apriori) return true;
    const LayoutPeim &peim = layout_.volumes[known.layout_index].peims[known.order[position]];
    if (!peim.depex) return true;
    return evaluate(depexBytes(*peim.depex));
  }

  // --- the scripted PEIMs -----------------------------------------------------

  void start(uint32_t fv, uint32_t position, StartKind kind) {
    const KnownVolume &known = table_[fv];
    const uint32_t index = known.order[position];
    outcome_.starts.push_back({known.layout_index, index, kind, pass_});
    const LayoutPeim &peim = layout_.volumes[known.layout_index].peims[index];
    uint32_t &starts = start_counts_[{known.layout_index, index}];
    starts++;
    for (const ScriptAction &action : starts == 1 ? peim.first : peim.later) act(action);
  }

  void act(const ScriptAction &action) {
    switch (action.Op) {
      case SAMPLE_SCRIPT_INSTALL: install(action.Ppi); break;
      case SAMPLE_SCRIPT_REINSTALL: reinstall(action.Ppi, action.Other); break;
      // Every script installs the same memory: a second call finds it in
      // use and is refused.
      case SAMPLE_SCRIPT_INSTALL_MEMORY:
        if (!memory_installed_) memory_installed_ = switch_pending_ = true;
        break;
      case SAMPLE_SCRIPT_SHADOW: registerForShadow(); break;
      case SAMPLE_SCRIPT_ANNOUNCE: install(kVolumeInfoPpi, action.Ppi); break;
      case SAMPLE_SCRIPT_NOTIFY:
        if ((action.Flags & SAMPLE_SCRIPT_NOTIFY_DISPATCH) != 0) {
          dispatch_notifications_.push_back({action.Ppi, action.Other});
        } else {
          registerCallback(action.Ppi, action.Other);
        }
        break;
      default: break;
    }
  }

  // Only the PEIM being started calls it, with its own file.
  void registerForShadow() {
    if (current_fv_ >= table_.size() || current_peim_ >= table_[current_fv_].state.size()) return;
    uint8_t &state = table_[current_fv_].state[current_peim_];
    if (state < kShadowAsked) state = kShadowAsked;
  }

  // --- the dispatcher ---------------------------------------------------------

  void shadowPass() {
    const uint32_t saved_fv = current_fv_;
    const uint32_t saved_peim = current_peim_;
    for (uint32_t fv = 0; fv <= saved_fv && fv < table_.size(); fv++) {
      for (uint32_t position = 0; position < table_[fv].state.size(); position++) {
        if (table_[fv].state[position] != kShadowAsked) continue;
        table_[fv].state[position] = kShadowed;
        current_fv_ = fv;
        current_peim_ = position;
        start(fv, position, StartKind::kShadowPass);
        processDispatchNotifications();
      }
    }
    current_fv_ = saved_fv;
    current_peim_ = saved_peim;
  }

  void dispatch() {
    if (memory_installed_) shadowPass();
    do {
      if (resumed_) {
        resumed_ = false;
      } else {
        deferred_ = false;
        started_ = false;
        pass_++;
      }
      for (uint32_t fv = current_fv_; fv < table_.size(); fv++) {
        current_fv_ = fv;
        if (current_peim_ == 0 && !table_[fv].scanned) scan(table_[fv]);
        for (uint32_t position = current_peim_; position < table_[fv].order.size(); position++) {
          current_peim_ = position;
          if (table_[fv].state[position] != kNotStarted) continue;
          if (!depexSatisfied(table_[fv], position)) {
            deferred_ = true;
            continue;
          }
          table_[fv].state[position] = kStarted;
          start(fv, position, StartKind::kDispatch);
          started_ = true;
          processDispatchNotifications();
          if (switch_pending_) switchToMemory();
          if (memory_installed_ && table_[fv].state[position] == kShadowAsked) {
            start(fv, position, StartKind::kShadowNow);
            table_[fv].state[position] = kShadowed;
            processDispatchNotifications();
          }
        }
        current_peim_ = 0;
      }
      current_fv_ = 0;
    } while (deferred_ && started_);
  }

  const Layout &layout_;
  DispatchOutcome outcome_;
  std::vector<Ppi> ppis_;
  std::vector<Notification> callbacks_;
  std::vector<Notification> dispatch_notifications_;
  size_t dispatched_ppis_ = 0;
  size_t dispatched_notifications_ = 0;
  std::vector<KnownVolume> table_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> start_counts_;
  bool memory_installed_ = false;
  bool switch_pending_ = false;
  bool resumed_ = false;
  bool deferred_ = false;
  bool started_ = false;
  uint32_t current_fv_ = 0;
  uint32_t current_peim_ = 0;
  uint32_t pass_ = 0;
};

const char *kindName(StartKind kind) {
  switch (kind) {
    case StartKind::kDispatch: return "dispatch";
    case StartKind::kShadowPass: return "shadow";
    case StartKind::kShadowNow: return "shadow-now";
  }
  return "?";
}

}  // namespace

DispatchOutcome referenceDispatch(const Layout &layout) { return Model(layout).run(); }

std::string describe(const DispatchOutcome &outcome) {
  std::ostringstream text;
  text << outcome.passes << " passes; starts:";
  for (const PeimStart &start : outcome.starts) {
    text << " " << start.volume << "." << start.peim << "/" << kindName(start.kind) << "@" << start.pass;
  }
  text << "; PPIs:";
  for (uint32_t ppi : outcome.ppis) text << " " << ppi;
  return text.str();
}

}  // namespace fuzz
