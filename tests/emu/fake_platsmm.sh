#!/bin/sh
# Stands in for platsmm in the test of the engine comparison: its answer
# names the engine it was asked for, so the two engines always differ.
echo "OK $3"
