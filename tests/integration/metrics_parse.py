# Reads a metrics page on standard input with Prometheus' own parser
# (python3-prometheus-client) and prints what it understood as JSON: the families with
# their types and the samples with their labels and values. A page the parser refuses
# ends with an exception and a non-zero status.
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

text = sys.stdin.buffer.read().decode("utf-8")
families = []
samples = []
for family in text_string_to_metric_families(text):
    families.append({"name": family.name, "type": family.type})
    for sample in family.samples:
        samples.append({"name": sample.name, "labels": sample.labels, "value": sample.value})
json.dump({"families": families, "samples": samples}, sys.stdout)
