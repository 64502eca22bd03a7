#pragma once

#include <string>
#include <string_view>

#include "monitor/fleet_figures.h"

/// The figures in Prometheus's text format, as node-exporter's textfile
/// collector reads them: a "# HELP" and a "# TYPE" line per metric, counters
/// ending in _total, times in Unix seconds ending in _seconds.
///
/// Every sample carries the label server="HOST:PORT": the monitors of one
/// machine write a file each, which the collector joins into one scrape, and
/// two files with the same series would fail it. The version is a label of
/// status_monitor_info only (value 1), so that an upgrade starts no new
/// series of the other metrics; a query joins it where it needs it.
std::string MetricsText(const FleetSample& sample);

/// `value` as a label value between double quotes: backslash, double quote
/// and line feed escaped as Prometheus's text format wants them.
std::string PrometheusLabelValue(std::string_view value);
