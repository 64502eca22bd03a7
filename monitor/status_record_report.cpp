#include "monitor/status_record_report.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "monitor/extract_between.h"
#include "monitor/monitor_events.h"
#include "monitor/status_record.h"
#include "monitor/trace_codes.h"

namespace {

// Each value's tags, in the order of StatusRecord's values.
constexpr std::array<MarkerPair, kRecordFieldCount> kTagsLookedFor = {{
    {"<LogRec.SyslogID>", "</LogRec.SyslogID>"},
    {"<Event>", "</Event>"},
    {"<DateTime>", "</DateTime>"},
    {"<Version>", "</Version>"},
    {"<FileName>", "</FileName>"},
    {"<Member.ID>", "</Member.ID>"},
    {"<Host>", "</Host>"},
    {"<Temp>", "</Temp>"},
    {"<State>", "</State>"},
}};
constexpr ValuesBetweenMarkers kRecordValues(kTagsLookedFor);

}  // namespace

void ReportStatusRecord(MonitorState& state, const MonitorServices& services) {
  std::string_view text = state.ReceivedText.Text();
  state.TraceCode = kTraceTakingRecordId;
  // All values in one pass over the record, as views into it: no copy of a
  // value but the record id's, which outlives the record.
  StatusRecord record;
  kRecordValues.Extract(text, record.values);
  state.LastSyslogID.assign(record[RecordField::kSyslogId]);
  state.TraceCode = kTraceWritingReport;
  services.events->RecordComplete(record, text);
}
