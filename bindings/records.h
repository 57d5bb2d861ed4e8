#pragma once

// Registration of the record classes, the live views of one store node each.
// Each function creates one class in `scope` (a global type of the binding
// library's registry, held by the node's shared pointer, without constructor)
// and adds its members in their fixed order. The module entry calls them in
// this order, each class with a mapping class followed at once by its
// BindMap (bindings/mappings.h):
//   Quote, TradingStatus, Order, Orders, Trade, Trades, Account, Position,
//   Positions, SecurityAccount, SecurityPosition, SecurityPositions,
//   SecuritiesOrder, SecuritiesOrders, SecuritiesTrade, SecuritiesTrades.
// Each throws pybind11's error when the name or the native type is already
// registered.

#include <pybind11/pybind11.h>

namespace DaRar2 {

// Quote over kplib::md::Instrument.
void RegisterQuote(pybind11::module_& scope);

// TradingStatus over the trading-status client's shared records.
void RegisterTradingStatus(pybind11::module_& scope);

// Order, Trade, Account and Position over the futures records.
void RegisterOrder(pybind11::module_& scope);
void RegisterTrade(pybind11::module_& scope);
void RegisterAccount(pybind11::module_& scope);
void RegisterPosition(pybind11::module_& scope);

// SecurityAccount, SecurityPosition, SecuritiesOrder and SecuritiesTrade over
// the securities records.
void RegisterSecurityAccount(pybind11::module_& scope);
void RegisterSecurityPosition(pybind11::module_& scope);
void RegisterSecuritiesOrder(pybind11::module_& scope);
void RegisterSecuritiesTrade(pybind11::module_& scope);

}  // namespace DaRar2
