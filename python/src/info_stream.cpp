// vokutil.InfoBarStream's core: the library's InfoBarStream over the
// module's calendar and template objects, the options and tick columns read
// as vokutil.info_bars reads them, and the GIL released around every
// library call.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"
#include "info_bars.h"
#include "ticks.h"
#include "voKUtil/InfoBarStream.h"
#include "words.h"

namespace vokutil_python {
namespace {

KUtil::LateTicks LateOf(const std::string& late) {
  if (late == "drop") return KUtil::LateTicks::Drop;
  if (late == "error") return KUtil::LateTicks::Error;
  if (late == "revise") {
    throw std::invalid_argument(
        "late: information bars are not revised (a bar's end depends on every trade before it); give "
        "'drop' or 'error'");
  }
  throw std::invalid_argument("late: " + Quote(late) + " is not 'drop' or 'error'");
}

// A stream call with its messages in Python's words.
template <typename Call>
auto Worded(Call&& call) -> decltype(call()) {
  return StreamWorded("InfoBarStream", std::forward<Call>(call));
}

struct InfoStream {
  KUtil::InfoBarStream stream;
  bool openInterest;  // the ticks carry it, and the bars the openInterest field
  // The calls let the GIL go while the library works, and a stream is one
  // value that two threads must not use at once: calls from several
  // threads take turns on it. Taken only with the GIL let go.
  std::unique_ptr<std::mutex> busy = std::make_unique<std::mutex>();

  nb::dict Out(KUtil::InfoBarColumns&& bars) const { return ColumnsOf(std::move(bars), openInterest); }

  // The bars a chunk closed, or None when it closed none.
  nb::object Push(const nb::dict& columns, std::optional<std::string> tz, const std::string& unit) {
    const Ticks t = TicksFrom(columns);
    const auto side = Optional<std::int8_t>(columns, "side", t.rows);
    const auto interest = Optional<double>(columns, "openInterest", t.rows);
    if (interest.has_value() != openInterest) {
      throw std::invalid_argument(openInterest
                                      ? "openInterest: the stream's first chunk had the column; every chunk needs it"
                                      : "openInterest: the stream's first chunk had no such column; no chunk may have it");
    }
    LocalTicks local;
    LocalTimesOf(t, tz, unit, local, false);
    KUtil::InfoBarColumns bars;
    std::size_t closed = 0;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      closed = Worded([&] {
        return stream.Push(local.columns, side ? side->data() : nullptr, interest ? interest->data() : nullptr,
                           bars);
      });
    }
    if (closed == 0) return nb::none();
    return Out(std::move(bars));
  }

  // One tick at a local date and time: the bars it closed, or None.
  nb::object PushTick(std::uint32_t date, std::uint32_t time, double price, double volume, std::int64_t side,
                      std::optional<double> interest) {
    if (side < -1 || side > 1) throw std::invalid_argument("side: " + std::to_string(side) + " is not -1, 0 or 1");
    if (interest.has_value() != openInterest) {
      throw std::invalid_argument(openInterest ? "open_interest: the stream's first chunk had open interest; give the tick's"
                                               : "open_interest: the stream's first chunk had none");
    }
    KUtil::TickColumns one;
    one.count = 1;
    one.calendarDate = &date;
    one.timeOfDay = &time;
    one.price = &price;
    one.volume = &volume;
    const std::int8_t s = static_cast<std::int8_t>(side);
    const double oi = interest.value_or(0.0);
    KUtil::InfoBarColumns bars;
    std::size_t closed = 0;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      closed = Worded([&] { return stream.Push(one, &s, openInterest ? &oi : nullptr, bars); });
    }
    if (closed == 0) return nb::none();
    return Out(std::move(bars));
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
    return Out(std::move(bars));
  }

  nb::dict Finish() {
    KUtil::InfoBarColumns bars;
    {
      nb::gil_scoped_release released;
      const std::lock_guard<std::mutex> turn(*busy);
      Worded([&] { return stream.Finish(bars); });
    }
    return Out(std::move(bars));
  }

  nb::dict Forming() const { return Out(Held([&] { return stream.Forming(); })); }

  // The counts of vokutil.InfoBarsSummary, then late and late_dropped.
  nb::tuple Summary() const {
    const KUtil::InfoStreamSummary s = Held([&] { return stream.Summary(); });
    return nb::make_tuple(CountsOf(s.bars, s.partialBars, s.droppedBars, s.droppedTicks), s.late, s.lateDropped);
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

KUtil::InfoBarOptions StreamOptions(const nb::dict& options, bool openInterest) {
  KUtil::InfoBarOptions o = OptionsOf(options);
  if (openInterest) o.fields |= KUtil::InfoFieldOpenInterest;
  return o;
}

InfoStream Make(const Calendar& calendar, const Template& sessions, const nb::dict& options,
                const std::string& late, bool openInterest) {
  const KUtil::InfoBarOptions o = StreamOptions(options, openInterest);
  return InfoStream{KUtil::InfoBarStream(calendar.Value(), sessions.value, o, {LateOf(late)}), openInterest};
}

InfoStream Restore(const nb::bytes& state, const Calendar& calendar, const Template& sessions,
                   const nb::dict& options, const std::string& late, bool openInterest) {
  const auto* data = static_cast<const std::uint8_t*>(state.data());
  const std::vector<std::uint8_t> bytes(data, data + state.size());
  const KUtil::InfoBarOptions o = StreamOptions(options, openInterest);
  return Worded([&] {
    return InfoStream{KUtil::InfoBarStream::Restore(bytes, calendar.Value(), sessions.value, o, {LateOf(late)}),
                      openInterest};
  });
}

}  // namespace

void AddInfoStream(nb::module_& m) {
  using namespace nb::literals;
  nb::class_<InfoStream>(m, "_InfoBarStream")
      .def("push", &InfoStream::Push, "ticks"_a, "tz"_a.none(), "timestamp_unit"_a)
      .def("push_tick", &InfoStream::PushTick, "calendar_date"_a, "time"_a, "price"_a, "volume"_a, "side"_a,
           "open_interest"_a.none())
      .def("advance_to", &InfoStream::AdvanceTo, "moment"_a, "tz"_a.none(), "timestamp_unit"_a)
      .def("finish", &InfoStream::Finish)
      .def("forming", &InfoStream::Forming)
      .def("summary", &InfoStream::Summary)
      .def("save", &InfoStream::Save);
  m.def("_info_bar_stream", &Make, "calendar"_a, "template"_a, "options"_a, "late"_a, "open_interest"_a);
  m.def("_restore_info_bar_stream", &Restore, "state"_a, "calendar"_a, "template"_a, "options"_a, "late"_a,
        "open_interest"_a);
}

}  // namespace vokutil_python
