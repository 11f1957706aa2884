# leaks.awk PATTERNS FILE...: prints where a secret shows and exits 1 when
# one does. PATTERNS has "label<TAB>kind<TAB>pattern" lines: kind t is
# text as written, h hex in any case, s the hex that the values of a run of
# traced memory accesses (text, full, JSON or Chrome trace) carry in memory
# order, per kind of access and 4 KB page.
function num(h,   i, n) {
  n = 0; h = tolower(h); sub(/^0x/, "", h)
  for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
  return n
}
function bytes_le(h, size,   i, out) {  # a value's hex as its bytes in memory order
  h = tolower(h); sub(/^0x/, "", h)
  while (length(h) < 2 * size) h = "0" h
  out = ""
  for (i = 0; i < size; i++) out = out substr(h, length(h) - 2 * i - 1, 2)
  return out
}
function dec_le(v, size,   i, out) {
  out = ""
  for (i = 0; i < size; i++) { out = out sprintf("%02x", v % 256); v = int(v / 256) }
  return out
}
function field(name,   m) {  # the value of "name": in a JSON line, quotes dropped
  if (!match($0, "\"" name "\":\"?[0-9a-zA-Z]+")) return ""
  m = substr($0, RSTART, RLENGTH); sub(/^"[a-z_]+":"?/, "", m)
  return m
}
function append(kind, address, b) { stream[FILENAME SUBSEP kind SUBSEP int(address / 4096)] = stream[FILENAME SUBSEP kind SUBSEP int(address / 4096)] b }
FNR == NR { split($0, row, "\t"); label[NR] = row[1]; kind[NR] = row[2]; pat[NR] = row[3]; n = NR; next }
{
  line = $0; low = tolower($0)
  for (i = 1; i <= n; i++)
    if ((kind[i] == "t" && index(line, pat[i])) || (kind[i] == "h" && index(low, pat[i])))
      found[FILENAME ": " label[i] " as '" pat[i] "'"] = 1
  # One traced memory access a line: its kind, address, size and value.
  if (line ~ /"type":"access"/) {
    k = field("event"); size = field("size") + 0
    if (k ~ /^mem-/ && size <= 4) append(k, field("address") + 0, dec_le(field("value") + 0, size))
  } else if (line ~ /"cat":"mem-/) {
    k = field("cat"); size = field("size") + 0
    match(line, /"name":"mem-[a-z]+ 0x[0-9a-f]+/); a = substr(line, RSTART, RLENGTH); sub(/.* /, "", a)
    append(k, num(a), bytes_le(field("value"), size))
  } else {
    for (i = 1; i < NF - 1; i++)
      if ($i ~ /^mem-(read|write)$/ && $(i + 2) ~ /^0x[0-9a-f]+$/) {
        append($i, num($(i + 1)), bytes_le($(i + 2), (length($(i + 2)) - 2) / 2))
        break
      }
  }
}
END {
  for (key in stream)
    for (i = 1; i <= n; i++)
      if (kind[i] == "s") {
        s = stream[key]; off = 0
        while ((at = index(s, pat[i])) > 0) {
          if ((off + at) % 2 == 1) {  # at a byte boundary
            split(key, part, SUBSEP)
            found[part[1] ": " label[i] " as the values of " part[2] "s '" pat[i] "'"] = 1
            break
          }
          off += at; s = substr(s, at + 1)
        }
      }
  for (f in found) { print f; bad = 1 }
  exit bad
}
