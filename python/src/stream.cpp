// vokutil.BarStream's core: the library's BarStream over the module's
// calendar and template objects, the tick columns read as vokutil.bars reads
// them, and the GIL released around every library call, the calls on one
// stream from several threads taking turns.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "calendar.h"
#include "columns.h"
#include "ticks.h"
#include "words.h"

namespace vokutil_python {
namespace {

KUtil::LateTicks LateOf(const std::string& late) {
  if (late == "drop") return KUtil::LateTicks::Drop;
  if (late == "error") return KUtil::LateTicks::Error;
  if (late == "revise") return KUtil::LateTicks::Revise;
  throw std::invalid_argument("late: " + Quote(late) + " is not 'drop', 'error' or 'revise'");
}

std::uint32_t Seconds(std::int64_t value, const char* what) {
  if (value < 0 || value > 86400) {
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(value) + " is not 0 to 86400 seconds");
  }
  return static_cast<std::uint32_t>(value);
}

// Time stamps in `unit` ("s", "ms", "us" or "ns", checked when the local
// times were made) as whole seconds, rounded down.
std::vector<std::int64_t> SecondsOf(const std::int64_t* stamps, std::size_t rows, const std::string& unit) {
  const std::int64_t per = unit == "ms" ? 1000 : unit == "us" ? 1000000 : unit == "ns" ? 1000000000 : 1;
  std::vector<std::int64_t> seconds(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t v = stamps[i];
    seconds[i] = v / per - (v % per < 0 ? 1 : 0);
  }
  return seconds;
}

// A stream call with its messages in Python's words.
template <typename Call>
auto Worded(Call&& call) -> decltype(call()) {
  return StreamWorded("BarStream", std::forward<Call>(call));
}

struct Stream {
  KUtil::BarStream stream;
  // The calls let the GIL go while the library works, and a stream is one
  // value that two threads must not use at once: calls from several
  // threads take turns on it. Taken only with the GIL let go.
  std::unique_ptr<std::mutex> busy = std::make_unique<std::mutex>();

  // The fields the stream gives (InfoField* bits; 0 for none): its calls
  // then give the bars' tables with the field columns of vokutil.bars.
  std::uint32_t Fields() const { return stream.Fields().fields; }

  // A push with fields, the side and openInterest columns read where given.
  nb::object PushFields(const nb::dict& columns, const Ticks& t, const LocalTicks& local) {
    if (t.timestamp) throw std::invalid_argument("push: a stream with fields takes local times, not instants");
    const auto side = Optional<std::int8_t>(columns, "side", t.rows);
    const auto openInterest = Optional<double>(columns, "openInterest", t.rows);
    KUtil::InfoBarColumns bars;
    std::size_t closed = 0;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      closed = Worded([&] {
        return stream.Push(local.columns, side ? side->data() : nullptr,
                           openInterest ? openInterest->data() : nullptr, bars);
      });
    }
    if (closed == 0) return nb::none();
    return FieldBarColumnsOf(std::move(bars), Fields());
  }

  // The bars a chunk closed, or None when it closed none (the face makes
  // its empty columns without the eleven arrays of BarColumnsOf).
  nb::object Push(const nb::dict& columns, std::optional<std::string> tz, const std::string& unit) {
    const Ticks t = TicksFrom(columns);
    LocalTicks local;
    LocalTimesOf(t, tz, unit, local, true);
    if (Fields() != 0) return PushFields(columns, t, local);
    KUtil::BarColumns bars;
    std::size_t closed = 0;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      if (t.timestamp) {
        // Instants: the stream judges lateness on them (a repeated local
        // hour is not late), in whole seconds, the local times' resolution.
        const std::vector<std::int64_t> seconds = SecondsOf(t.timestamp->data(), t.rows, unit);
        closed = Worded([&] { return stream.Push(local.columns, seconds.data(), bars); });
      } else {
        closed = Worded([&] { return stream.Push(local.columns, bars); });
      }
    }
    if (closed == 0) return nb::none();
    return BarColumnsOf(std::move(bars));
  }

  // One tick at a local date and time: the bars it closed, or None when it
  // closed none (a live feed's usual tick costs no arrays).
  nb::object PushTick(std::uint32_t date, std::uint32_t time, double price, double volume) {
    KUtil::TickColumns one;
    one.count = 1;
    one.calendarDate = &date;
    one.timeOfDay = &time;
    one.price = &price;
    one.volume = &volume;
    if (Fields() != 0) {
      KUtil::InfoBarColumns wide;
      std::size_t closed = 0;
      {
        nb::gil_scoped_release released;
        const std::lock_guard<std::mutex> turn(*busy);
        closed = Worded([&] { return stream.Push(one, nullptr, nullptr, wide); });
      }
      if (closed == 0) return nb::none();
      return FieldBarColumnsOf(std::move(wide), Fields());
    }
    KUtil::BarColumns bars;
    std::size_t closed = 0;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      closed = Worded([&] { return stream.PushTick(date, time, price, volume, bars); });
    }
    if (closed == 0) return nb::none();
    return BarColumnsOf(std::move(bars));
  }

  // The moment of a one-row time column set (calendarDate and time, or a
  // timestamp in `tz`).
  nb::dict AdvanceTo(const nb::dict& columns, std::optional<std::string> tz, const std::string& unit) {
    const std::pair<std::uint32_t, std::uint32_t> moment = MomentOf(columns, tz, unit);
    KUtil::InfoBarColumns bars;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      Worded([&] { return stream.AdvanceTo(moment.first, moment.second, bars); });
    }
    return FieldBarColumnsOf(std::move(bars), Fields());
  }

  nb::dict Finish() {
    KUtil::InfoBarColumns bars;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      Worded([&] { return stream.Finish(bars); });
    }
    return FieldBarColumnsOf(std::move(bars), Fields());
  }

  nb::dict Forming() const {
    return FieldBarColumnsOf(Held([&] { return stream.FormingWithFields(); }), Fields());
  }

  nb::dict Summary() const {
    const KUtil::StreamSummary s = Held([&] { return stream.Summary(); });
    nb::dict out = SummaryOf(s.bars);
    out["late"] = s.late;
    out["late_dropped"] = s.lateDropped;
    out["revisions"] = s.revisions;
    return out;
  }

  nb::bytes Save() const {
    const std::vector<std::uint8_t> bytes = Held([&] { return stream.Save(); });
    return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // A question to the stream in its turn, the GIL let go meanwhile.
  template <typename Ask>
  auto Held(Ask&& ask) const -> decltype(ask()) {
    nb::gil_scoped_release released;
    const std::lock_guard<std::mutex> turn(*busy);
    return ask();
  }
};

Stream Make(const Calendar& calendar, const Template& sessions, const std::string& freq, bool fill,
            const std::string& breaks, const std::string& sessionEnd, const std::string& label,
            std::int64_t closeDelay, const std::string& late, std::int64_t reviseWindow, std::uint32_t fields,
            double multiplier) {
  const BarSettings settings = BarSettingsOf(freq, fill, breaks, sessionEnd, label);
  KUtil::BarStreamOptions so;
  so.closeDelay = Seconds(closeDelay, "close_delay");
  so.late = LateOf(late);
  if (reviseWindow < 0 || reviseWindow > 1000000) {
    throw std::invalid_argument("revise_window: " + std::to_string(reviseWindow) + " is not 0 to 1000000 slots");
  }
  so.reviseWindow = static_cast<std::uint32_t>(reviseWindow);
  if (so.reviseWindow != 0 && so.late != KUtil::LateTicks::Revise) {
    throw std::invalid_argument("revise_window: a revise window needs late='revise'");
  }
  if (fields != 0) {
    return Stream{KUtil::BarStream(calendar.Value(), sessions.value, settings.options, settings.rules, so,
                                   KUtil::BarFieldOptions{fields, multiplier})};
  }
  return Stream{KUtil::BarStream(calendar.Value(), sessions.value, settings.options, settings.rules, so)};
}

Stream Restore(const nb::bytes& state, const Calendar& calendar, const Template& sessions) {
  const auto* data = static_cast<const std::uint8_t*>(state.data());
  const std::vector<std::uint8_t> bytes(data, data + state.size());
  return Stream{KUtil::BarStream::Restore(bytes, calendar.Value(), sessions.value)};
}

}  // namespace

void AddStream(nb::module_& m) {
  using namespace nb::literals;
  m.attr("BAR_REVISED_FLAG") = KUtil::BarRevisedFlag;
  nb::class_<Stream>(m, "_BarStream")
      .def("push", &Stream::Push, "ticks"_a, "tz"_a.none(), "timestamp_unit"_a)
      .def("push_tick", &Stream::PushTick, "calendar_date"_a, "time"_a, "price"_a, "volume"_a)
      .def("advance_to", &Stream::AdvanceTo, "moment"_a, "tz"_a.none(), "timestamp_unit"_a)
      .def("finish", &Stream::Finish)
      .def("forming", &Stream::Forming)
      .def("summary", &Stream::Summary)
      .def("save", &Stream::Save)
      .def("fields", &Stream::Fields);
  m.def("_bar_stream", &Make, "calendar"_a, "template"_a, "freq"_a, "fill"_a, "breaks"_a, "session_end"_a,
        "label"_a, "close_delay"_a, "late"_a, "revise_window"_a, "fields"_a = 0u, "multiplier"_a = 1.0);
  m.def("_restore_bar_stream", &Restore, "state"_a, "calendar"_a, "template"_a);
}

}  // namespace vokutil_python
