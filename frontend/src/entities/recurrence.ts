// Recurrence rules without a start ("FREQ=WEEKLY;BYDAY=MO,TU") and their
// summaries.

export interface Recurrence {
  freq: "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
  interval: number;
  byDay: string[];
  byMonthDay: number[];
  rest: { key: string; value: string }[]; // BYMONTH, COUNT, UNTIL kept as written
}

const FREQUENCIES = ["DAILY", "WEEKLY", "MONTHLY", "YEARLY"] as const;
const UNITS: Record<Recurrence["freq"], string> = { DAILY: "day", WEEKLY: "week", MONTHLY: "month", YEARLY: "year" };
const DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const DAY_NAMES: Record<string, string> = { MO: "Mon", TU: "Tue", WE: "Wed", TH: "Thu", FR: "Fri", SA: "Sat", SU: "Sun" };

export function parseRecurrence(rule: string): Recurrence {
  const parts = new Map<string, string>();
  for (const part of rule.split(";")) {
    const [key, value] = part.split("=");
    if (key && value !== undefined) parts.set(key.trim().toUpperCase(), value.trim());
  }
  const freq = (FREQUENCIES as readonly string[]).includes(parts.get("FREQ") ?? "") ? (parts.get("FREQ") as Recurrence["freq"]) : "DAILY";
  const interval = Math.max(1, Number.parseInt(parts.get("INTERVAL") ?? "1", 10) || 1);
  const byDay = (parts.get("BYDAY") ?? "").split(",").filter((day) => DAYS.includes(day));
  const byMonthDay = (parts.get("BYMONTHDAY") ?? "")
    .split(",")
    .map(Number)
    .filter((day) => Number.isInteger(day) && day >= 1 && day <= 31);
  const rest = ["BYMONTH", "COUNT", "UNTIL"].filter((key) => parts.has(key)).map((key) => ({ key, value: parts.get(key)! }));
  return { freq, interval, byDay, byMonthDay, rest };
}

export function serialiseRecurrence(recurrence: Recurrence): string {
  const parts = [`FREQ=${recurrence.freq}`];
  if (recurrence.interval > 1) parts.push(`INTERVAL=${recurrence.interval}`);
  if (recurrence.byDay.length) parts.push(`BYDAY=${recurrence.byDay.join(",")}`);
  if (recurrence.byMonthDay.length) parts.push(`BYMONTHDAY=${recurrence.byMonthDay.join(",")}`);
  for (const { key, value } of recurrence.rest) parts.push(`${key}=${value}`);
  return parts.join(";");
}

export function ordinal(day: number): string {
  const teen = day % 100 >= 11 && day % 100 <= 13;
  const suffix = teen ? "th" : ({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[day % 10] ?? "th";
  return `${day}${suffix}`;
}

const isWeekdays = (days: string[]) => days.length === 5 && ["MO", "TU", "WE", "TH", "FR"].every((day) => days.includes(day));

export function recurrenceSummary(rule: string): string {
  const { freq, interval, byDay, byMonthDay } = parseRecurrence(rule);
  if (freq === "WEEKLY" && byDay.length) {
    if (isWeekdays(byDay)) return "Weekdays (Mon–Fri)";
    const days = byDay.map((day) => DAY_NAMES[day]).join(", ");
    return interval === 1 ? `Weekly on ${days}` : `Every ${interval} weeks on ${days}`;
  }
  if (freq === "MONTHLY" && byMonthDay.length) {
    const days = byMonthDay.map(ordinal).join(", ");
    return interval === 1 ? `Monthly on the ${days}` : `Every ${interval} months on the ${days}`;
  }
  return interval === 1 ? `Every ${UNITS[freq]}` : `Every ${interval} ${UNITS[freq]}s`;
}
