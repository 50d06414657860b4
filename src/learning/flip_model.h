#pragma once
// FlipModel: the fill-time model. It predicts how long a buy order one copper
// above the best bid, and the sale after it, take to fill (a prior from traded
// volume times a learned correction), keeps the order journal of every order
// the bot places or cancels, and learns the correction from that journal and
// the account's fills. One class, defined in one source file per area:
//   flip_model.cpp       construction and settings
//   flip_prediction.cpp  fill rates, prior hours, flip economics, features,
//                        the learned correction and the prediction
//   flip_journal.cpp     the order journal
//   flip_samples.cpp     training rows from the journal and the fills
//   flip_fit.cpp         the censored fit, training and the model file
//
// Threads: the bot thread trains; the learning policy's thread predicts at
// the same time. Training builds the whole new model and publishes it in one
// atomic swap, so a prediction sees the old model or the new one, whole.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/console.h"
#include "common/clock.h"
#include "common/file_tail.h"
#include "common/saved_state.h"
#include "common/shared_name.h"
#include "common/json_io.h"
#include "market/trade_rules.h"

namespace coinwick {

namespace journal {
struct LineFacts;
}

// ---- records -----------------------------------------------------------------

// The `flip_model` settings. Values are taken as given (no bounds); a value
// that is not a number keeps its default, with one warning.
struct FlipModelSettings {
  double capture = 0.5;        // share of a side's daily flow the bot's order gets
  double latency_hours = 0.25; // fixed delay added to each side's prior
  double ridge_lambda = 10.0;  // ridge penalty of the censored fit
  double item_shrink = 3.0;    // pseudo-count of the per-item adjustments
  double blend_k = 20.0;       // own samples before the correction counts fully
  double censor_hours = 24.0;  // longest watch of an order whose end was never seen
  double match_window = 900;   // seconds between a fill's creation and an order's placing
  double history_days = 85;    // longest look-back of the training
};

// Units per day that change hands on each side; volume_known is true only
// when both came from traded volumes (else order-book depth stood in).
struct FillRates {
  double buy = 0.0;
  double sell = 0.0;
  bool volume_known = false;
};

struct PriorHours {
  double buy = 0.0;
  double sell = 0.0;
};

// A flip bought one copper above the best bid and listed one below the lowest
// ask: the unit cost, what one unit's sale keeps after fees, and the return.
struct FlipEconomics {
  int64_t unit_cost = 0;
  int64_t proceeds = 0;
  double roi = 0.0;
};

// Bytes of look-ahead room behind every journal line handed to a reader.
inline constexpr std::size_t JOURNAL_LINE_PADDING = 64;
// The readers that keep what they read of the journal take it in parts of
// about this many bytes, so that a large journal costs no more memory to
// read than a small one.
inline constexpr std::size_t JOURNAL_READ_PART = 1 << 20;

inline constexpr std::size_t FEATURE_COUNT = 8;
inline constexpr std::array<std::string_view, FEATURE_COUNT> FEATURES = {
    "log_price",  "roi",        "log_buy_rate",    "log_sell_rate",
    "log_demand", "log_supply", "log_depth_ratio", "log_qty"};
using FlipFeatures = std::array<double, FEATURE_COUNT>;

// What the model predicts for one item and quantity; a new record for every
// call, the caller's to change.
struct FlipPrediction {
  int64_t qty = 0;
  double buy_hours = 0.0;
  double sell_hours = 0.0;
  double cycle_hours = 0.0;
  double roi = 0.0;
  int64_t unit_cost = 0;
  int64_t unit_profit = 0;
  double daily_return = 0.0;
  double prior_buy_hours = 0.0;
  double prior_sell_hours = 0.0;
  bool volume_known = false;
  // Set by the flip plan: the return the profit gate allows for.
  std::optional<double> roi_safe;
};

// One training row: a relist chain of the journal, from its first placing to
// its first fill (or, censored, to the last moment it was known unfilled).
struct FillSample {
  std::string name;
  FlipFeatures x{};
  // ln(max(duration, 60 s) in hours / prior hours).
  double y = 0.0;
  // The fill was not seen: the true y is above this one.
  bool censored = false;
  double start = 0.0;
  MarketSnapshot snap;
  int64_t qty = 0;
};

struct TrainingSamples {
  std::vector<FillSample> buy;
  std::vector<FillSample> sell;
  // The journal's order lines the chains were built from: those placed in
  // the history window before the reference time.
  std::size_t lines_walked = 0;
};

// The model map in the form the prediction reads: the map as trained or
// loaded, and each side's correction taken out of it once.
struct LearnedModel {
  struct Side {
    // n of the side; 0 means no correction.
    double n = 0.0;
    FlipFeatures w{}, mu{}, sd{};
    double b = 0.0;
    std::unordered_map<std::string, double> item_adj;
    // Why a fitted side's record cannot be used (a hand-edited file); the
    // prediction then fails with this text.
    std::optional<std::string> error;
  };

  // Reads the map without validating it first: a missing side gives no
  // correction, a fitted side that lacks its fields gives `error`.
  static std::shared_ptr<const LearnedModel> from_map(Json map);

  Json map = Json::object();
  Side buy, sell;
};

// What training made: the model map and the one-line summary.
struct TrainedModel {
  Json model = Json::object();
  std::string summary;
};

// The services the model reaches outside itself; empty members take the
// running program's (the system clock, standard output).
struct FlipModelServices {
  std::shared_ptr<Clock> clock;
  LinePrinter print;
};

// ---- the model -----------------------------------------------------------------

class FlipModel {
 public:
  // ==========================================================================
  // Construction and settings (flip_model.cpp)
  // ==========================================================================

  static constexpr FlipModelSettings DEFAULTS{};

  // Creates `<data_dir>/ml` (an error there reaches the caller), reads the
  // settings over DEFAULTS and loads the model file. `config` is the
  // `flip_model` section; null or empty leaves the defaults.
  explicit FlipModel(const std::filesystem::path& data_dir, const Json& config = Json(),
                     FlipModelServices services = {});
  FlipModel(const FlipModel&) = delete;
  FlipModel& operator=(const FlipModel&) = delete;

  std::filesystem::path dir;
  std::filesystem::path journal_path;
  std::filesystem::path model_path;
  FlipModelSettings cfg;

  // The model in force; never changed in place, only replaced whole.
  std::shared_ptr<const LearnedModel> model() const { return model_.load(); }

  // ==========================================================================
  // Fill rates, prior, economics and prediction (flip_prediction.cpp)
  // ==========================================================================

  static FillRates rates(const MarketSnapshot& snap);
  PriorHours prior_hours(const MarketSnapshot& snap, double qty) const;
  // The most units whose buy fills within target_hours; at least 1.
  int64_t max_qty_for(const MarketSnapshot& snap, double target_hours) const;
  static FlipEconomics economics(const MarketSnapshot& snap);

  FlipFeatures features(const MarketSnapshot& snap, double qty) const;
  // ln of the factor on a side's prior hours, within -3 .. 3. side: "buy" or
  // "sell". Throws ParseError when the side's record cannot be used.
  double _correction(std::string_view side, const FlipFeatures& x, const std::string& name) const;
  // `name` may be empty (no per-item adjustment).
  FlipPrediction predict(const std::string& name, const MarketSnapshot& snap, int64_t qty) const;

  // ==========================================================================
  // Order journal (flip_journal.cpp)
  // ==========================================================================

  // Appends an order line. placed_at none or 0: now; first_placed_at none
  // or 0: the given placed_at, else now. chooser "" writes none; px, when
  // given (empty included), is written rounded to 5 places.
  void record_order(const std::string& name, std::optional<int64_t> item_id, const std::string& side,
                    double unit_price, double qty, const MarketSnapshot& snap, const std::string& tier,
                    std::optional<double> placed_at = std::nullopt,
                    std::optional<double> first_placed_at = std::nullopt,
                    const std::optional<std::string>& chooser = std::nullopt,
                    const std::optional<std::vector<double>>& px = std::nullopt);
  void record_end(const std::string& name, const std::string& side, double unit_price,
                  const std::string& reason = "cancelled", std::optional<double> at = std::nullopt);
  // Every record of the journal in file order; blank and unparsable lines
  // (a line torn by a crash) and values that are not objects are skipped.
  std::vector<Json> _read_journal() const;
  // The order lines only.
  std::vector<Json> _journal() const;
  // Where the account's fill history must start to cover the journal.
  double history_since(std::optional<double> now = std::nullopt) const;
  // An order line as far as the readers of recent orders use it: its text
  // name and side, its "qty" where it is a number, its placing time.
  struct RecentOrder {
    // Texts held once per distinct name or side, shared by every line that
    // carries them.
    SharedName name;
    SharedName side;
    std::optional<double> qty;
    double placed_at = 0;
  };
  // The order lines placed at or after `since` (Unix seconds) that carry a
  // text name and side, in file order. For the last JOURNAL_RECENT_SECONDS
  // they are taken from the lines the journal tail keeps for the tally too
  // (each line held once, its texts shared), and only what was appended
  // since the last call is read; an older `since` reads the whole journal.
  std::vector<std::shared_ptr<const RecentOrder>> recent_orders(double since) const;
  static constexpr double JOURNAL_RECENT_SECONDS = 8 * 86400.0;

  // One order line of the journal, as far as the money tally weighs a fill
  // against it.
  struct JournalOrder {
    std::optional<int64_t> item_id;
    std::string name;
    std::string side;
    int64_t price = 0;
    int64_t quantity = 1;  // 1 when the line has none
    double placed_at = 0;
  };
  // The order lines placed from `from` to `to` (Unix seconds, both
  // included), by placing time. Every order line is kept in memory in this
  // compact form, and only what was appended since the last call is read.
  std::vector<JournalOrder> journal_orders_placed(double from, double to) const;

  // ==========================================================================
  // Training rows (flip_samples.cpp)
  // ==========================================================================

  // now / before none or 0: the clock's time; a given `before` (0 included)
  // also censors unfilled buy chains at it.
  TrainingSamples samples(const FillRecords& fills, std::optional<double> now = std::nullopt,
                          std::optional<double> before = std::nullopt) const;

  // ==========================================================================
  // Censored fit, training and the model file (flip_fit.cpp)
  // ==========================================================================

  // The inverse Mills ratio of the standard normal, element by element.
  static std::vector<double> _mills(const std::vector<double>& a);
  // Fits one side's rows (at least 3, at least 3 filled): its model entry
  // and its per-item adjustments (in the order of the items' first rows).
  Json fit_side(const std::vector<FillSample>& rows, Json& item_adj) const;
  // Builds the whole new model from the journal and the fills; with `save`
  // it then replaces the model in force and the model file. A failed fit
  // throws before anything changes; a failed save prints one line and still
  // returns the summary.
  TrainedModel train(const FillRecords& fills, std::optional<double> now = std::nullopt,
                     std::optional<double> before = std::nullopt, bool save = true);
  // The parsed model file; an empty object when it is missing. A file that
  // does not parse, holds no object or has a side the prediction cannot use
  // is moved aside with one warning and gives an empty object too. Other
  // read errors (no access) reach the caller.
  Json _load_model() const;

 private:
  double correction_of(const LearnedModel* held, std::string_view side, const FlipFeatures& x,
                       const std::string& name) const;
  void print(std::string_view line) const;
  double now() const;
  void append_journal(const Json& line);
  // Calls `fn` with every non-blank line of the journal, trimmed (LF, CR LF
  // and CR all end a line); nothing when there is no journal. At least
  // JOURNAL_LINE_PADDING readable bytes follow each line in memory.
  void for_each_journal_line(const std::function<void(std::string_view)>& fn) const;
  // The same over `bytes`, a part of the journal made of whole lines.
  static void for_each_line(std::string_view bytes, const std::function<void(std::string_view)>& fn);

  // The journal as far as it was read: the readers that need only recent
  // lines, or the oldest placement, read just what was appended since.
  struct JournalTail {
    std::mutex mu;
    FileTail file;
    std::optional<double> oldest_placed;
    // Every order line either reader takes (the tally's orders placed near
    // a fill, the recent orders), once, by placed_at (lines placed at the
    // same time in file order), compact: its texts are kept once each in
    // `texts`. Both readers are served from this one store.
    struct StoredOrder {
      enum Qty : std::uint8_t { NoQty, NumberQty, FloatQty };
      double placed_at = 0;
      int64_t price = 0, item_id = 0;
      // "qty": a number (NumberQty), another value that reads as one
      // (FloatQty: true, a number text), or none.
      double qty = 0;
      std::uint32_t name = 0, side = 0;  // numbers in `texts`
      std::uint32_t seq = 0;             // the line's place in the file, among the stored
      Qty qty_kind = NoQty;
      bool has_item_id = false;
      bool priced = false;  // a finite price and placing time: the tally weighs fills against it
      bool recent = false;  // a placing time other than 0: the recent orders take it
    };
    std::deque<StoredOrder> orders;  // no block of them held in reserve
    NameShare texts;
    std::uint32_t next_seq = 0;
    // Saved beside the journal, so that the next session reads on from
    // where this one left it; taken up at the first look.
    bool restored = false;
    SaveTiming saves;
    // A line's order as kept, its texts numbered in `texts`; none for a
    // line neither reader takes.
    std::optional<StoredOrder> stored_order(const journal::LineFacts& line);
    void add_order(StoredOrder order);
    JournalOrder order_at(std::size_t i) const;
    // Forgets what was read (the file reads from its start next).
    void start_over();
  };
  // Brings `tail` (held under its lock) up to the journal's end.
  void update_journal_tail(JournalTail& tail) const;
  // The tail as the last session saved it, at the first look; its save.
  std::filesystem::path journal_tail_path() const;
  void take_up_journal_tail(JournalTail& tail) const;
  void save_journal_tail(JournalTail& tail) const;

  // What the training reads of every journal line, kept from one training
  // to the next: only what was appended since is read (flip_samples.cpp).
  struct TrainingJournal;
  static std::shared_ptr<TrainingJournal> new_training_journal();
  // Brings `journal` (held under its lock) up to the journal's end. Throws
  // IoError when the journal cannot be read.
  void update_training_journal(TrainingJournal& journal) const;

  std::shared_ptr<Clock> clock_;
  LinePrinter print_;
  std::atomic<std::shared_ptr<const LearnedModel>> model_;
  std::shared_ptr<JournalTail> journal_tail_ = std::make_shared<JournalTail>();
  std::shared_ptr<TrainingJournal> training_journal_ = new_training_journal();
};

// Where a fill history read only in part (`complete` false) is whole from:
// the web API gives the newest fills first, so every fill after the later of
// the two sides' oldest fills was read. An order placed at or before it may
// have fills that were not read, and is judged by nothing. nullopt for a
// history read whole; +infinity for a part read that holds no fill at all.
std::optional<double> fills_whole_since(const FillRecords& fills);

// Where the records answer for every order placed after: the later of where
// the read began and where a part read is whole. An order placed at or
// before it is judged by nothing (its fills could not have been read), never
// as unfilled. nullopt for records read whole without a start.
std::optional<double> fills_judged_since(const FillRecords& fills);

// What the seller keeps of a sale at `gross` copper (0 for a gross of 0 or
// less): the trading post's fee rule in net form.
int64_t after_fee(int64_t gross);

// The eight snapshot members an order line carries: bid, ask, demand,
// supply, buy_sold_1d, sell_sold_1d, buy_sold_7d, sell_sold_7d (null where
// the snapshot has no volume figure).
Json journal_snap(const MarketSnapshot& snap);
// A journalled snapshot read back; null and absent members are 0 (prices,
// depths) or unknown (volumes). Throws ParseError on a member that is not
// a number, or when `snap` is not an object.
MarketSnapshot snapshot_from_journal(const Json& snap);

}  // namespace coinwick
