#include "support/broker_conf.h"

#include <rapidjson/document.h>

namespace DaRar2 {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

}  // namespace

BrokerConf ReadBrokerConf(std::string_view document, const std::string& broker_id) {
  BrokerConf conf;
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  rapidjson::Document json;
  json.Parse(document.data(), document.size());
  if (json.HasParseError() || !json.IsObject()) return conf;

  const rapidjson::Value name(rapidjson::StringRef(broker_id.data(), broker_id.size()));
  const auto entry = json.FindMember(name);
  if (entry == json.MemberEnd() || !entry->value.IsObject()) return conf;

  const auto category = entry->value.FindMember("category");
  if (category != entry->value.MemberEnd() && category->value.IsArray()) {
    for (const rapidjson::Value& kind : category->value.GetArray()) {
      conf.category.push_back(kind.IsString() ? Text(kind) : std::string());
    }
  }
  const auto url = entry->value.FindMember("url");
  if (url != entry->value.MemberEnd() && url->value.IsString()) conf.url = Text(url->value);
  return conf;
}

}  // namespace DaRar2
