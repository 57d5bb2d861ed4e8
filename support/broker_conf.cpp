/*
 * Pulls one broker's category list and url out of a JSON document. ReadBrokerConf finds the entry
 * and makes it the serializer's current value. DefineStruct then fills the result from that value,
 * so set_current has to come first.
 */
#include "support/broker_conf.h"

namespace DaRar2 {

void HttpPackageSerializer::DefineStruct(BrokerConf& conf) {
  const rapidjson::Value* entry = current();
  if (entry == nullptr || !entry->IsObject()) return;
  // The template reads scalars only; the list of kinds is read here.
  const auto category = entry->FindMember("category");
  if (category != entry->MemberEnd() && category->value.IsArray()) {
    for (const rapidjson::Value& kind : category->value.GetArray()) {
      conf.category.push_back(kind.IsString() ? std::string(kind.GetString(), kind.GetStringLength()) : "");
    }
  }
  const auto url = entry->FindMember("url");
  if (url != entry->MemberEnd() && url->value.IsString()) AddItem(conf.url, "url");
}

BrokerConf ReadBrokerConf(std::string_view document, const std::string& broker_id) {
  BrokerConf conf;
  HttpPackageSerializer serializer(document);
  rapidjson::Value& root = serializer.document();
  if (!root.IsObject()) return conf;
  // Refers to the bytes of broker_id without copying them; the explicit length lets an id
  // containing a NUL match its whole key.
  const rapidjson::Value name(rapidjson::StringRef(broker_id.data(), broker_id.size()));
  const auto entry = root.FindMember(name);
  if (entry == root.MemberEnd() || !entry->value.IsObject()) return conf;
  serializer.set_current(&entry->value);
  serializer.DefineStruct(conf);
  return conf;
}

}  // namespace DaRar2
