#pragma once

// ZvTargetPosTask: the object behind the Python class TargetPosTask. It holds
// the core's target-position agent that the engine made (or already had) for
// its account, symbol and trading unit; the engine keeps and steps the agent
// in every wait_update, so dropping the task leaves the agent working toward
// the last target.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kplib::extension {
class TargetPosAgent;
}

namespace DaRar2 {

class ZvPythonApi;

class ZvTargetPosTask {
 public:
  // `api` must hold a ZvApi (else the error of EngineArgument). `price`: a str is
  // the price mode; None is "ACTIVE"; anything else is "ACTIVE" with the
  // object as the price callable. Throws what ZvPythonApi::AddTargetPosAgent
  // throws (account choice, unknown symbol, the agent's own checks).
  ZvTargetPosTask(pybind11::object api, const std::string& symbol, pybind11::object price,
                  const std::string& offset_priority, pybind11::object account, std::int32_t trading_unit);

  // Sets the agent's target net position in lots (negative: short). Once
  // the engine is closed or gone, throws the std::runtime_error of a closed
  // engine's methods instead.
  void SetTargetVolume(std::int32_t volume);

 private:
  std::shared_ptr<kplib::extension::TargetPosAgent> agent_;
  std::weak_ptr<ZvPythonApi> engine_;
};

}  // namespace DaRar2
