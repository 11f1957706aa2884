#!/bin/sh
# Stands in for platsmm in the tests of the engine comparison. Called as
# "run --engine ENGINE SCRIPT" or "run --trace --engine ENGINE --trace-format full SCRIPT". FAKE_DIFFER=answers: the answer
# names the engine; FAKE_DIFFER=trace: the answers agree, the trace names
# the engine.
if [ "$2" = "--trace" ]; then
  echo "OK"
  [ "$FAKE_DIFFER" = trace ] && echo "trace $4"
  exit 0
fi
if [ "$FAKE_DIFFER" = answers ]; then echo "OK $3"; else echo "OK"; fi
