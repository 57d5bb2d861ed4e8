#pragma once

// The texts users see and type for the records' enumeration codes.

#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace DaRar2 {

// One table of (code, text) pairs. Codes are unique and so are texts; a text
// is static ASCII that lives as long as the process. A table never changes
// once built: both lookups are const, so a lookup can never insert.
template <class E>
class FieldMapping {
 public:
  FieldMapping(std::initializer_list<std::pair<const E, const char*>> pairs) : entries(pairs) {}

  // The code's text, valid for the whole process; "" when the code has no entry.
  const char* TextOf(E code) const {
    const auto it = entries.find(code);
    return it == entries.end() ? "" : it->second;
  }

  // The code of the first entry, in ascending code order, whose text equals
  // `text` byte for byte (case-sensitive, no trimming); nullopt when none does.
  std::optional<E> CodeOf(std::string_view text) const {
    for (const auto& [code, entry] : entries) {
      if (text == entry) return code;
    }
    return std::nullopt;
  }

  std::map<E, const char*> entries;
};

// The program-wide tables, built while the module loads, in this order.
extern const FieldMapping<kplib::md::ProductClass> g_ins_class;
extern const FieldMapping<kplib::future::PriceType> g_price_type;
extern const FieldMapping<kplib::future::OrderVolumeCondition> g_order_volume_condition;
extern const FieldMapping<kplib::future::OrderTimeCondition> g_order_time_condition;
extern const FieldMapping<kplib::future::OrderStatus> g_order_status;
extern const FieldMapping<kplib::future::Direction> g_direction_mapping;
extern const FieldMapping<kplib::future::Offset> g_offset_mapping;
extern const FieldMapping<kplib::md::OptionClass> g_option_class_mapping;
extern const FieldMapping<kplib::md::OptionExerciseType> g_option_exe_class_mapping;

// The fixed texts of the securities records' own codes, which have no global table.
extern const FieldMapping<kplib::security::Direction> kSecurityDirectionTexts;
extern const FieldMapping<kplib::security::PriceType> kSecurityPriceTypeTexts;
extern const FieldMapping<kplib::security::OrderStatus> kSecurityOrderStatusTexts;

class FieldSerializer;

// The record serializers' table of the enum type: a private copy of its
// global table, made at the first call (safe when threads race to it) and
// kept until the process exits. The arguments only choose the overload.
const FieldMapping<kplib::md::ProductClass>& DefineEnum(FieldSerializer*, const kplib::md::ProductClass&);
const FieldMapping<kplib::future::PriceType>& DefineEnum(FieldSerializer*, const kplib::future::PriceType&);
const FieldMapping<kplib::future::OrderVolumeCondition>& DefineEnum(FieldSerializer*,
                                                                    const kplib::future::OrderVolumeCondition&);
const FieldMapping<kplib::future::OrderTimeCondition>& DefineEnum(FieldSerializer*,
                                                                  const kplib::future::OrderTimeCondition&);
const FieldMapping<kplib::future::OrderStatus>& DefineEnum(FieldSerializer*, const kplib::future::OrderStatus&);
const FieldMapping<kplib::future::Direction>& DefineEnum(FieldSerializer*, const kplib::future::Direction&);
const FieldMapping<kplib::future::Offset>& DefineEnum(FieldSerializer*, const kplib::future::Offset&);
const FieldMapping<kplib::md::OptionClass>& DefineEnum(FieldSerializer*, const kplib::md::OptionClass&);
const FieldMapping<kplib::md::OptionExerciseType>& DefineEnum(FieldSerializer*,
                                                              const kplib::md::OptionExerciseType&);

}  // namespace DaRar2
