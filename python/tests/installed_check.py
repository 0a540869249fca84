"""Run after installing into a scratch prefix: the package must come from
there and load the library installed beside it, with no help.

    installed_check.py SITE [--wheel]

--wheel: it was installed by pip from a wheel, which must be tagged for this
platform (it holds machine code), list the libraries among its files, and
carry the package's own version.
"""

import os
import sys
import tempfile

from importlib import metadata

import numpy as np

import pixvane

site = os.path.realpath(sys.argv[1])
package = os.path.realpath(os.path.dirname(pixvane.__file__))
library = os.path.realpath(pixvane.library().path)
assert package.startswith(site + os.sep), (package, site)
assert os.path.dirname(library) == package, (library, package)
# The stub of the step methods, for type checkers, goes with the package.
assert os.path.exists(os.path.join(package, "_methods.pyi")), package
a = np.zeros((4, 6, 3), np.uint8)
a[..., 0] = 200
with pixvane.Image.from_array(a) as im, im.gray() as grey:
    assert grey.to_array("RGB")[0, 0].tolist() == [59, 59, 59]
    # The file library is found beside it too.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "grey.png")
        grey.save(path)
        with pixvane.open(path) as back:
            assert back.to_array("RGB")[0, 0].tolist() == [59, 59, 59]
if "--wheel" in sys.argv[2:]:
    dist = metadata.distribution("pixvane")
    wheel = dict(line.split(": ", 1) for line in dist.read_text("WHEEL").splitlines() if ": " in line)
    assert not wheel["Tag"].endswith("-any"), wheel["Tag"]
    assert wheel["Root-Is-Purelib"] == "false", wheel
    files = {str(f) for f in dist.files}
    assert os.path.relpath(library, site) in files, (library, sorted(files))
    assert dist.version == pixvane.__version__, (dist.version, pixvane.__version__)
    print(f"wheel {wheel['Tag']}, version {dist.version}")
print(f"installed package works: {package}")
