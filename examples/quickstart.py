"""A short tour of velmoran."""
import pickle

import numpy as np

import velmoran._core as vm

print("engine answers:", vm.ping())
print("registered:", ", ".join(vm.__all__))

# Scale features: learn per-column statistics once, reuse them on new rows.
X = np.array([[1.0, 200.0], [2.0, 300.0], [3.0, 400.0]])
scaler = vm.StandardScaler()
Z = scaler.fit_transform(X)
print("column means:", scaler.mean, "scaled rows:\n", Z)
print("back again:\n", scaler.inverse_transform(Z))

# Fitted models pickle to their state bytes.
restored = pickle.loads(pickle.dumps(scaler))
print("restored scaler agrees:", np.array_equal(restored.transform(X), Z))

minmax = vm.MinMaxScaler(feature_range=(-1.0, 1.0))
print("into [-1, 1]:\n", minmax.fit_transform(X))

# Encode categories: labels to dense indices, columns to indicator blocks.
labels = vm.LabelEncoder()
labels.fit_str(["cat", "dog", "cat", "bird"])
print("classes:", labels.get_classes_str(), "indices:", labels.transform_str(["dog", "bird"]))

colours = vm.OneHotEncoder(handle_unknown="ignore")
colours.fit_str([["red", "green", "red"], ["small", "large", "large"]])
onehot = colours.transform_str([["green", "blue"], ["small", "large"]])
print("categories:", colours.categories)
print("one-hot rows (unknown 'blue' gives an empty block):\n", onehot)
print("decoded (an empty block reads as the first category):", colours.inverse_transform_str(onehot))
