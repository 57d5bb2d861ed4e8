/*
 * Answers Python's instrument queries from the core's node store. The quote and option queries
 * first request the instruments they need and then select, because a selection sees just what the
 * store holds. It runs over the whole store, so matching instruments brought in by earlier calls
 * are found too. QuerySymbolInfo instead resolves its symbols one by one and serializes copies of
 * their records. Each query holds the step turn from its request to its result.
 */
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/argument_cast.h"
#include "engine/instrument_query.h"
#include "engine/order_args.h"
#include "support/field_mapping.h"
#include "support/field_serializer.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::md::Instrument;
using kplib::md::ProductClass;
using Records = kplib::NodeDbView<Instrument>::Records;

constexpr char kSymbolAccepts[] = "合约代码 (str) 或其列表";

// None, or a Python bool; anything else would pass as its truth value.
std::optional<bool> OptionalBool(const py::object& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  // The integers 0 and 1 are refused as well, since a Python int is not a bool; the message shows
  // the repr of what was passed.
  if (!py::isinstance<py::bool_>(value)) {
    throw py::type_error(std::string("参数错误, ") + name + " 仅支持 None 和 bool 类型, 收到 " +
                         ArgumentAs<std::string>(py::repr(value), name, "None 或 bool"));
  }
  return value.cast<bool>();
}

// An empty text means that no class was given and is no error; any other text has to be in the
// mapping.
std::optional<kplib::md::OptionClass> OptionClassOf(const std::string& option_class) {
  if (option_class.empty()) return std::nullopt;
  return CodeOrThrow(g_option_class_mapping, option_class, "期权类型", "option_class");
}

// The record a slot pair holds: the last completed step's, else the latest.
std::shared_ptr<const Instrument> Current(const kplib::NodePtr<Instrument>& node) {
  if (!node) return nullptr;
  std::shared_ptr<const Instrument> record = node->snapshot;
  // The result is still null when both slots are empty, so callers must test it.
  return record ? record : node->latest;
}

// The instruments that `keep` selects, symbol -> node, through a view made
// for this one selection and dropped before returning.
Records Select(const std::shared_ptr<kplib::NodeDb>& store, std::function<bool(const Instrument&)> keep) {
  const auto view = store->CreateView<Instrument>(
      [keep = std::move(keep)](std::shared_ptr<const Instrument> record) { return keep(*record); });
  // The records are returned by value, so the map and its node handles stay valid after the view
  // is gone.
  return view->GetRecords();
}

std::vector<std::string> SymbolsOf(const Records& records) {
  std::vector<std::string> symbols;
  symbols.reserve(records.size());
  for (const auto& entry : records) symbols.push_back(entry.first);
  return symbols;
}

}  // namespace

std::vector<std::string> ZvPythonApi::QueryQuotes(const std::string& ins_class, const std::string& exchange_id,
                                                  const std::string& product_id, py::object expired,
                                                  py::object has_night) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  QuoteQuery query{std::nullopt, exchange_id, product_id, OptionalBool(expired, "expired"),
                   OptionalBool(has_night, "has_night")};
  // Without a class text the request names these three classes, while query.ins_class stays unset.
  // A given text narrows both the request and the filter to its one class.
  std::vector<ProductClass> classes = {ProductClass::FUTURE, ProductClass::CONT, ProductClass::INDEX};
  if (!ins_class.empty()) {
    query.ins_class = CodeOrThrow(g_ins_class, ins_class, "合约类型", "ins_class");
    classes = {*query.ins_class};
  }
  // A refusal comes back as text, which is not read here; the selection then works with what the
  // store already has.
  SubscribleInstrumens("", product_id, exchange_id, classes, expired, has_night);
  return SymbolsOf(Select(core->GetNodeDb(), [query](const Instrument& record) { return query.Matches(record); }));
}

std::vector<std::string> ZvPythonApi::QueryContQuotes(const std::string& exchange_id, const std::string& product_id,
                                                      py::object has_night) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  const ContQuoteQuery query{exchange_id, product_id, OptionalBool(has_night, "has_night")};
  // The exchange is that of the followed contract, so it cannot narrow the request.
  SubscribleInstrumens("", product_id, "", {ProductClass::CONT, ProductClass::FUTURE}, py::none(), has_night);
  const Records records = Select(core->GetNodeDb(), [query](const Instrument& record) {
    // Futures were requested too because the filter looks at the followed contract's record, which
    // is null if the node is missing. The raw pointer is good for this call alone: the temporary
    // shared_ptr behind it ends with the statement.
    return query.Matches(record, Current(record.underlying_symbol.node).get());
  });
  std::vector<std::string> followed;
  followed.reserve(records.size());
  for (const auto& [symbol, node] : records) {
    // The contract's symbol is returned, not the continuous instrument's, in the order of the
    // latter. Duplicates stay: two instruments following one contract list it twice.
    if (const auto record = Current(node)) followed.push_back(record->underlying_symbol.key);
  }
  return followed;
}

std::vector<std::string> ZvPythonApi::QueryOptions(const std::string& underlying_symbol,
                                                   const std::string& option_class, std::int32_t exercise_year,
                                                   std::int32_t exercise_month, double strike_price,
                                                   py::object expired, py::object has_A) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  OptionQuery query{underlying_symbol, std::nullopt, exercise_year, exercise_month, strike_price,
                    OptionalBool(expired, "expired"), OptionalBool(has_A, "has_A")};
  SubscribleOptions(underlying_symbol);
  // The class text is checked after the subscription, so an unknown one throws when the options
  // have already been requested.
  query.option_class = OptionClassOf(option_class);
  return SymbolsOf(Select(core->GetNodeDb(), [query](const Instrument& record) { return query.Matches(record); }));
}

std::vector<std::vector<std::string>> ZvPythonApi::QueryAllLevelOptions(const std::string& underlying_symbol,
                                                                        double underlying_price,
                                                                        const std::string& option_class,
                                                                        std::int32_t exercise_year,
                                                                        std::int32_t exercise_month,
                                                                        py::object has_A) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  // Only options still trading; any strike.
  OptionQuery query{underlying_symbol, std::nullopt, exercise_year, exercise_month, 0.0, false,
                    OptionalBool(has_A, "has_A")};
  SubscribleOptions(underlying_symbol);
  query.option_class = OptionClassOf(option_class);
  const Records records =
      Select(core->GetNodeDb(), [query](const Instrument& record) { return query.Matches(record); });
  std::vector<std::pair<std::string, double>> strikes;
  strikes.reserve(records.size());
  for (const auto& [symbol, node] : records) {
    // The strike is read from the latest record; a node without one is left out of all three
    // levels.
    if (node->latest) strikes.emplace_back(symbol, node->latest->strike_price);
  }
  // The flag is needed because the sides swap with the option type: at an underlying price of 100,
  // a strike of 90 is in the money for a call and out of the money for a put.
  OptionLevels levels = SplitOptionLevels(std::move(strikes), underlying_price, option_class == "CALL");
  return {std::move(levels.in_the_money), std::move(levels.at_the_money), std::move(levels.out_of_the_money)};
}

std::string ZvPythonApi::QuerySymbolInfo(py::object symbol) {
  const StepTurn::Hold turn = TakeTurn();
  // Needed for an empty list, which would otherwise get an answer from a closed engine, as the
  // loop below would never run.
  Core();
  std::vector<std::string> texts;
  if (py::isinstance<py::list>(symbol)) {
    // The tuple is a fixed copy: str() on an element can run Python code that changes the list
    // during the loop.
    for (const py::handle item : py::tuple(symbol)) {
      texts.push_back(ArgumentAs<std::string>(py::str(item), "symbol", kSymbolAccepts));
    }
  } else if (py::isinstance<py::str>(symbol)) {
    texts.push_back(ArgumentAs<std::string>(symbol, "symbol", kSymbolAccepts));
  } else {
    throw std::logic_error("参数错误, symbol 仅支持 str 和 list 类型");
  }
  std::vector<Instrument> facts;
  facts.reserve(texts.size());
  // One unknown symbol fails the whole call, with no partial result. Order and repeats are kept,
  // so a symbol given twice appears twice.
  for (const std::string& text : texts) {
    const std::shared_ptr<const Instrument> record = EnsureInsValid(text)->latest;
    // A node whose record is gone is as unknown as a missing one.
    if (!record) throw std::invalid_argument(UnknownSymbol(text));
    facts.push_back(*record);
  }
  return InstrumentsToJson(facts);
}

}  // namespace DaRar2
