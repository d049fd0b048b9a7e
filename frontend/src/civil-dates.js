// Dates from their parts for every year from 1 on. The Date constructor and Date.UTC read a year
// of 0 to 99 as 1900 to 1999; these set the year after building the date, so year 5 stays year 5.
// Months count from 0 as Date counts them; parts out of range roll over as Date rolls them.

// A local date and time.
export function localDate(y, month, d, hh = 0, mm = 0, ss = 0) {
  const date = new Date(2000, 0, 1, hh, mm, ss, 0);
  date.setFullYear(y, month, d);
  return date;
}

// Milliseconds since the epoch of a UTC date and time.
export function utcTime(y, month, d, hh = 0, mm = 0, ss = 0) {
  const date = new Date(Date.UTC(2000, 0, 1, hh, mm, ss, 0));
  date.setUTCFullYear(y, month, d);
  return date.getTime();
}
