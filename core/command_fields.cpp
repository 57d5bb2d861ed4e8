/*
 * Turns a command into its JSON text. Each CommandToJson overload names the base part of the
 * command's family and passes both to WriteCommand, which runs DefineStruct for the base and then
 * for the command on one serializer, so both sets of members share one root object. The
 * definitions hand plain members to AddItem, enumeration codes to AddCode and lists to AddList.
 * Overloads are chosen by static type, so a new command needs a DefineStruct and a CommandToJson
 * of its own.
 */
#include "core/command_fields.h"

#include <cstdint>
#include <string>

namespace ferncodec {

namespace {

using kplib::CommandSerializer;

// The cast makes a temporary, so the serializer never refers to the command's member: this serves
// writing only, and nothing could be read back through it.
template <class E>
void AddCode(CommandSerializer* s, E code, const char* name) {
  s->AddItem(static_cast<std::int32_t>(code), name);
}

// The JsonOf overloads build one array element each. This one copies the characters into the
// allocator's memory, so the element does not depend on the command's string; the explicit length
// keeps embedded null characters.
rapidjson::Value JsonOf(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}
// A number is held inside the value itself; the unused allocator only gives the overloads one call
// form for AddList.
rapidjson::Value JsonOf(double number, rapidjson::Document::AllocatorType&) { return rapidjson::Value(number); }
// The same int32 form as AddCode, for codes inside a list.
rapidjson::Value JsonOf(kplib::md::ProductClass code, rapidjson::Document::AllocatorType&) {
  return rapidjson::Value(static_cast<std::int32_t>(code));
}

// A list or set as an array, in its own order.
template <class List>
void AddList(CommandSerializer* s, const List& items, const char* name) {
  // Elements, array and key all take memory from the document's own allocator, because they are
  // moved into the document and must live as long as it does. An empty list still writes its
  // member, as [].
  auto& allocator = s->allocator();
  rapidjson::Value array(rapidjson::kArrayType);
  for (const auto& item : items) {
    // PushBack moves the value out and leaves `element` null, so each pass builds a new one.
    rapidjson::Value element = JsonOf(item, allocator);
    array.PushBack(element, allocator);
  }
  // The key is copied too, so the document keeps no pointer to `name`. AddMember does not look for
  // an existing key: a name given twice would appear twice.
  rapidjson::Value key(name, allocator);
  s->current()->AddMember(key, array, allocator);
}

}  // namespace

// The members shared by all commands. WriteCommand calls this directly for the market data
// commands; the two family parts below call it before adding their own.
void DefineStruct(CommandSerializer* s, kplib::UserCommand& part) {
  s->AddItem(part.type, "type");
  s->AddItem(part.aux, "aux");
  s->AddItem(part.timeout, "timeout");
  s->AddItem(part.status, "status");
  s->AddItem(part.error_code, "error_code");
  s->AddItem(part.error_msg, "error_msg");
}

// The cast selects the UserCommand overload. Without it the call would resolve to this same
// function and recurse without end.
void DefineStruct(CommandSerializer* s, kplib::future::FutureCommand& part) {
  DefineStruct(s, static_cast<kplib::UserCommand&>(part));
  s->AddItem(part.user_key, "user_key");
}

// Writes the same keys as the future part, but the families are separate types, and the Base given
// to WriteCommand picks between them.
void DefineStruct(CommandSerializer* s, kplib::security::SecurityCommand& part) {
  DefineStruct(s, static_cast<kplib::UserCommand&>(part));
  s->AddItem(part.user_key, "user_key");
}

// Only the login's own members; the shared ones and user_key come from the base part. The strings
// are the keys a reader of the JSON sees, so renaming a member leaves the text unchanged, while
// editing a string changes it.
void DefineStruct(CommandSerializer* s, kplib::future::ReqLogin& part) {
  s->AddItem(part.backend, "backend");
  s->AddItem(part.user_name, "user_name");
  s->AddItem(part.password, "password");
  s->AddItem(part.core_text_1, "core_text_1");
  s->AddItem(part.core_flag_1, "core_flag_1");
  s->AddItem(part.core_text_2, "core_text_2");
  s->AddItem(part.core_text_3, "core_text_3");
  s->AddItem(part.core_num_1, "core_num_1");
  s->AddItem(part.counter_broker_id, "counter_broker_id");
  AddList(s, part.front_addresses, "front_addresses");
  s->AddItem(part.product_info, "product_info");
  s->AddItem(part.app_id, "app_id");
  s->AddItem(part.auth_code, "auth_code");
  s->AddItem(part.core_text_4, "core_text_4");
  s->AddItem(part.core_int_1, "core_int_1");
  s->AddItem(part.core_text_5, "core_text_5");
  s->AddItem(part.client_info, "client_info");
  s->AddItem(part.core_text_6, "core_text_6");
  s->AddItem(part.td_url, "td_url");
  s->AddItem(part.broker_id, "broker_id");
  s->AddItem(part.core_text_7, "core_text_7");
  s->AddItem(part.core_text_8, "core_text_8");
}

// No member depends on another here: limit_price and both conditions are written whatever
// price_type holds.
void DefineStruct(CommandSerializer* s, kplib::future::InsertOrder& part) {
  s->AddItem(part.exchange_id, "exchange_id");
  s->AddItem(part.instrument_id, "instrument_id");
  s->AddItem(part.core_flag_1, "core_flag_1");
  s->AddItem(part.core_int_1, "core_int_1");
  AddCode(s, part.direction, "direction");
  AddCode(s, part.offset, "offset");
  s->AddItem(part.volume, "volume");
  AddCode(s, part.price_type, "price_type");
  s->AddItem(part.core_num_1, "core_num_1");
  s->AddItem(part.limit_price, "limit_price");
  AddCode(s, part.volume_condition, "volume_condition");
  s->AddItem(part.core_int_2, "core_int_2");
  AddCode(s, part.time_condition, "time_condition");
  s->AddItem(part.core_int_3, "core_int_3");
  s->AddItem(part.unit_id, "unit_id");
  s->AddItem(part.order_id, "order_id");
  s->AddItem(part.core_text_1, "core_text_1");
  s->AddItem(part.core_num_2, "core_num_2");
  s->AddItem(part.core_num_3, "core_num_3");
}

// Adds just the order's id; user_key arrives with the FutureCommand part.
void DefineStruct(CommandSerializer* s, kplib::future::CancelOrder& part) { s->AddItem(part.order_id, "order_id"); }

// Adds nothing, yet the overload is needed: without it WriteCommand's second call would fall back
// to the FutureCommand overload and define the base part again.
void DefineStruct(CommandSerializer*, kplib::future::ConfirmSettlementInfo&) {}

// amount goes out as it stands, with is_deposit beside it; neither is derived from the other.
void DefineStruct(CommandSerializer* s, kplib::future::TransferMoney& part) {
  s->AddItem(part.core_text_1, "core_text_1");
  s->AddItem(part.core_text_2, "core_text_2");
  s->AddItem(part.core_text_3, "core_text_3");
  s->AddItem(part.core_text_4, "core_text_4");
  s->AddItem(part.core_text_5, "core_text_5");
  s->AddItem(part.core_text_6, "core_text_6");
  s->AddItem(part.amount, "amount");
  s->AddItem(part.is_deposit, "is_deposit");
}

void DefineStruct(CommandSerializer* s, kplib::future::QueryMarginRate& part) {
  s->AddItem(part.exchange_id, "exchange_id");
  s->AddItem(part.instrument_id, "instrument_id");
}

void DefineStruct(CommandSerializer* s, kplib::future::SetMarginRate& part) {
  s->AddItem(part.symbol, "symbol");
  s->AddItem(part.margin, "margin");
}

// The elements of commissions carry no names, so a reader can tell them apart by position alone.
void DefineStruct(CommandSerializer* s, kplib::future::SetCommissionRate& part) {
  s->AddItem(part.symbol, "symbol");
  AddList(s, part.commissions, "commissions");
}

// Not laid out like the future login: core_text_1 follows broker_id here and password there.
void DefineStruct(CommandSerializer* s, kplib::security::ReqLogin& part) {
  s->AddItem(part.backend, "backend");
  s->AddItem(part.user_name, "user_name");
  s->AddItem(part.password, "password");
  s->AddItem(part.td_url, "td_url");
  s->AddItem(part.broker_id, "broker_id");
  s->AddItem(part.core_text_1, "core_text_1");
  s->AddItem(part.core_text_2, "core_text_2");
}

// order_id leads here, while the future order writes it after unit_id; there is no offset and no
// volume or time condition.
void DefineStruct(CommandSerializer* s, kplib::security::InsertOrder& part) {
  s->AddItem(part.order_id, "order_id");
  s->AddItem(part.exchange_id, "exchange_id");
  s->AddItem(part.instrument_id, "instrument_id");
  AddCode(s, part.direction, "direction");
  AddCode(s, part.price_type, "price_type");
  s->AddItem(part.volume, "volume");
  s->AddItem(part.core_int_1, "core_int_1");
  s->AddItem(part.limit_price, "limit_price");
  s->AddItem(part.core_text_1, "core_text_1");
  s->AddItem(part.core_num_1, "core_num_1");
  s->AddItem(part.core_num_2, "core_num_2");
}

void DefineStruct(CommandSerializer* s, kplib::security::CancelOrder& part) {
  s->AddItem(part.order_id, "order_id");
}

// The four lists are written even when empty, so the set of keys is the same whichever of them
// were filled.
void DefineStruct(CommandSerializer* s, kplib::md::SubscribeObjectInfo& part) {
  s->AddItem(part.request_id, "request_id");
  AddList(s, part.ins_classes, "ins_classes");
  AddList(s, part.symbols, "symbols");
  AddList(s, part.exchange_ids, "exchange_ids");
  AddList(s, part.product_ids, "product_ids");
  s->AddItem(part.expired, "expired");
  s->AddItem(part.has_night, "has_night");
  s->AddItem(part.timestamp, "timestamp");
}

void DefineStruct(CommandSerializer* s, kplib::md::SubscribeOptionsByUnderlyingSymbol& part) {
  s->AddItem(part.request_id, "request_id");
  AddList(s, part.underlying_symbols, "underlying_symbols");
  s->AddItem(part.timestamp, "timestamp");
}

void DefineStruct(CommandSerializer* s, kplib::md::SubscribeQuote& part) {
  s->AddItem(part.request_id, "request_id");
  AddList(s, part.symbols, "symbols");
}

// Unlike the other three subscriptions this one writes no request_id; it has a chart_id instead.
void DefineStruct(CommandSerializer* s, kplib::md::SubscribeChartLatest& part) {
  AddList(s, part.symbols, "symbols");
  s->AddItem(part.chart_id, "chart_id");
  s->AddItem(part.duration, "duration");
  s->AddItem(part.view_width, "view_width");
}

}  // namespace ferncodec

namespace kplib {

namespace {

// The family's base part first, then the command's own members.
template <class Base, class Command>
std::string WriteCommand(Command& command) {
  // A fresh serializer for each call, so nothing carries over between commands; `text` has its own
  // copy before the document is freed on return.
  CommandSerializer serializer;
  // The cast picks the base definition, the next call the command's own. A future CancelOrder thus
  // gives type, aux, timeout, status, error_code, error_msg, user_key, order_id.
  ferncodec::DefineStruct(&serializer, static_cast<Base&>(command));
  ferncodec::DefineStruct(&serializer, command);
  // Comes after both parts: with no current object left, no further member can be added.
  serializer.set_current(nullptr);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace

// Market data commands name UserCommand itself as their base, so their text has no user_key.
std::string CommandToJson(md::SubscribeObjectInfo& command) { return WriteCommand<UserCommand>(command); }
std::string CommandToJson(md::SubscribeOptionsByUnderlyingSymbol& command) {
  return WriteCommand<UserCommand>(command);
}
std::string CommandToJson(md::SubscribeQuote& command) { return WriteCommand<UserCommand>(command); }
std::string CommandToJson(md::SubscribeChartLatest& command) { return WriteCommand<UserCommand>(command); }
// Futures commands name FutureCommand. Naming UserCommand here would still compile, but user_key
// would be missing from the text.
std::string CommandToJson(future::ReqLogin& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::InsertOrder& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::CancelOrder& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::ConfirmSettlementInfo& command) {
  return WriteCommand<future::FutureCommand>(command);
}
std::string CommandToJson(future::TransferMoney& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::QueryMarginRate& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::SetMarginRate& command) { return WriteCommand<future::FutureCommand>(command); }
std::string CommandToJson(future::SetCommissionRate& command) {
  return WriteCommand<future::FutureCommand>(command);
}
// The security commands share type names with the futures ones; the namespace decides both the
// definition that runs and the base to name.
std::string CommandToJson(security::ReqLogin& command) { return WriteCommand<security::SecurityCommand>(command); }
std::string CommandToJson(security::InsertOrder& command) {
  return WriteCommand<security::SecurityCommand>(command);
}
std::string CommandToJson(security::CancelOrder& command) {
  return WriteCommand<security::SecurityCommand>(command);
}

}  // namespace kplib
