#include "extensions/target_pos_task.h"

#include <utility>

#include "bindings/api_caster.h"
#include "core/extension/target_pos_agent.h"
#include "engine/api_impl.h"
#include "engine/argument_cast.h"
#include "support/common.h"

namespace py = pybind11;

namespace DaRar2 {

ZvTargetPosTask::ZvTargetPosTask(py::object api, const std::string& symbol, py::object price,
                                 const std::string& offset_priority, py::object account, std::int32_t trading_unit) {
  const std::shared_ptr<ZvPythonApi> engine = EngineArgument(api);
  std::string mode = "ACTIVE";
  py::object callable = py::none();
  if (py::isinstance<py::str>(price)) {
    mode = ArgumentAs<std::string>(price, "price", "str, None 或返回价格的函数");
  } else if (!price.is_none()) {
    callable = std::move(price);
  }
  // A NUL is valid in neither text; written as "\x00" it stays invalid, and
  // the agent's message shows the whole text.
  agent_ = engine->AddTargetPosAgent(symbol, ShownText(mode), ShownText(offset_priority), trading_unit,
                                     std::move(account), std::move(callable));
  engine_ = engine;
}

void ZvTargetPosTask::SetTargetVolume(std::int32_t volume) {
  OpenEngine(engine_);
  agent_->SetTargetVolume(volume);
}

}  // namespace DaRar2
