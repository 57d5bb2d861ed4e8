/*
 * Holds the code-to-text tables for the enumerations and hands the record serializers their own
 * copies of them. Each global table is a constant that callers search directly in either
 * direction. A DefineEnum overload copies its table at the first call and returns that same copy
 * from then on, so the first call must come after the global table is built. The securities tables
 * have no such overload and are used as they are. The header's extern declarations are what make
 * these const objects visible to other files.
 */
#include "support/field_mapping.h"

namespace DaRar2 {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

// Built in definition order when the module loads, destroyed in reverse at exit.
const FieldMapping<md::ProductClass> g_ins_class{
    {md::ProductClass::CONT, "CONT"},
    {md::ProductClass::FUTURE, "FUTURE"},
    {md::ProductClass::OPTION, "OPTION"},
    {md::ProductClass::COMBINE, "COMBINE"},
    {md::ProductClass::INDEX, "INDEX"},
    {md::ProductClass::SPOT, "SPOT"},
    {md::ProductClass::STOCK, "STOCK"},
    {md::ProductClass::BOND, "BOND"},
    {md::ProductClass::FUND, "FUND"},
};

// INVALID has a text of its own here, so it reads differently from a code without an entry, which
// gives "".
const FieldMapping<future::PriceType> g_price_type{
    {future::PriceType::LIMIT, "LIMIT"},
    {future::PriceType::ANY, "ANY"},
    {future::PriceType::BEST, "BEST"},
    {future::PriceType::FIVELEVEL, "FIVELEVEL"},
    {future::PriceType::INVALID, "INVALID"},
};

// ANY is also a price type text; that causes no clash, because a lookup searches one table only.
const FieldMapping<future::OrderVolumeCondition> g_order_volume_condition{
    {future::OrderVolumeCondition::ANY, "ANY"},
    {future::OrderVolumeCondition::MIN, "MIN"},
    {future::OrderVolumeCondition::ALL, "ALL"},
    {future::OrderVolumeCondition::INVALID, "INVALID"},
};

// Value 0 has no entry, so a zero-initialised condition gives "".
const FieldMapping<future::OrderTimeCondition> g_order_time_condition{
    {future::OrderTimeCondition::IOC, "IOC"},
    {future::OrderTimeCondition::GFS, "GFS"},
    {future::OrderTimeCondition::GFD, "GFD"},
    {future::OrderTimeCondition::GTD, "GTD"},
    {future::OrderTimeCondition::GTC, "GTC"},
    {future::OrderTimeCondition::GFA, "GFA"},
    {future::OrderTimeCondition::INVALID, "INVALID"},
};

// There is no INVALID entry, so a value other than these two gives "".
const FieldMapping<future::OrderStatus> g_order_status{
    {future::OrderStatus::ALIVE, "ALIVE"},
    {future::OrderStatus::FINISHED, "FINISHED"},
};

const FieldMapping<future::Direction> g_direction_mapping{
    {future::Direction::BUY, "BUY"},
    {future::Direction::SELL, "SELL"},
    {future::Direction::INVALID, "INVALID"},
};

// CLOSE is also the beginning of two longer texts. Lookups compare whole texts, so "CLOSE" cannot
// match CLOSETODAY.
const FieldMapping<future::Offset> g_offset_mapping{
    {future::Offset::OPEN, "OPEN"},
    {future::Offset::CLOSE, "CLOSE"},
    {future::Offset::CLOSETODAY, "CLOSETODAY"},
    {future::Offset::CLOSEYESTERDAY, "CLOSEYESTERDAY"},
    {future::Offset::OPENANDCLOSE, "OPENANDCLOSE"},
    {future::Offset::CLOSEANDOPEN, "CLOSEANDOPEN"},
    {future::Offset::INVALID, "INVALID"},
};

const FieldMapping<md::OptionClass> g_option_class_mapping{
    {md::OptionClass::CALL, "CALL"},
    {md::OptionClass::PUT, "PUT"},
};

const FieldMapping<md::OptionExerciseType> g_option_exe_class_mapping{
    {md::OptionExerciseType::A, "A"},
    {md::OptionExerciseType::E, "E"},
};

// Unlike the futures directions, this table lacks INVALID, so looking up that text finds no code.
const FieldMapping<security::Direction> kSecurityDirectionTexts{
    {security::Direction::BUY, "BUY"},
    {security::Direction::SELL, "SELL"},
};

// Holds two of the five futures price texts; "BEST", for example, finds no code here.
const FieldMapping<security::PriceType> kSecurityPriceTypeTexts{
    {security::PriceType::LIMIT, "LIMIT"},
    {security::PriceType::ANY, "ANY"},
};

const FieldMapping<security::OrderStatus> kSecurityOrderStatusTexts{
    {security::OrderStatus::ALIVE, "ALIVE"},
    {security::OrderStatus::FINISHED, "FINISHED"},
};

// A function-local static is initialised once even when threads race to it.
const FieldMapping<md::ProductClass>& DefineEnum(FieldSerializer*, const md::ProductClass&) {
  // Copying duplicates the map but not the texts: both maps point to the same literals. Later
  // calls skip the copy and return the same object, so callers may keep the reference.
  static const FieldMapping<md::ProductClass> copy = g_ins_class;
  return copy;
}

// A new enumeration needs both a table above and an overload like this one, or code that asks for
// its table does not compile.
const FieldMapping<future::PriceType>& DefineEnum(FieldSerializer*, const future::PriceType&) {
  static const FieldMapping<future::PriceType> copy = g_price_type;
  return copy;
}

const FieldMapping<future::OrderVolumeCondition>& DefineEnum(FieldSerializer*,
                                                             const future::OrderVolumeCondition&) {
  static const FieldMapping<future::OrderVolumeCondition> copy = g_order_volume_condition;
  return copy;
}

// The value passed in is not read, so even one without an entry, such as 0, selects this table.
const FieldMapping<future::OrderTimeCondition>& DefineEnum(FieldSerializer*, const future::OrderTimeCondition&) {
  static const FieldMapping<future::OrderTimeCondition> copy = g_order_time_condition;
  return copy;
}

const FieldMapping<future::OrderStatus>& DefineEnum(FieldSerializer*, const future::OrderStatus&) {
  static const FieldMapping<future::OrderStatus> copy = g_order_status;
  return copy;
}

const FieldMapping<future::Direction>& DefineEnum(FieldSerializer*, const future::Direction&) {
  static const FieldMapping<future::Direction> copy = g_direction_mapping;
  return copy;
}

// The copy is completed after the global table it reads from, so at exit it is destroyed first.
const FieldMapping<future::Offset>& DefineEnum(FieldSerializer*, const future::Offset&) {
  static const FieldMapping<future::Offset> copy = g_offset_mapping;
  return copy;
}

const FieldMapping<md::OptionClass>& DefineEnum(FieldSerializer*, const md::OptionClass&) {
  static const FieldMapping<md::OptionClass> copy = g_option_class_mapping;
  return copy;
}

const FieldMapping<md::OptionExerciseType>& DefineEnum(FieldSerializer*, const md::OptionExerciseType&) {
  static const FieldMapping<md::OptionExerciseType> copy = g_option_exe_class_mapping;
  return copy;
}

}  // namespace DaRar2
