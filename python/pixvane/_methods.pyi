"""The image methods that are the command's steps, as the step registry
declares them. Made by `python3 -m pixvane._stub`; do not edit."""

from typing import Literal, Optional

from ._convert import Colour, Kernel, Position, Size
from .image import Image

class StepMethods:
    def light(self, brightness: int = 0, contrast: int = 0) -> Image:
        """Brightness and contrast.

        Levels are 0..255; --contrast -100 makes every level 128 + brightness.

        Options (the command's --name):
            brightness: added to the middle level 128 (-255 to 255; default 0)
            contrast: slope change around level 128 (-100 to 500; default 0)

        Returns a new image.

        As the command writes it:
            pixvane in.png light --brightness 40 -o out.png
            pixvane in.png light --contrast 60 -o out.png
        """

    def gamma(self, gamma: float) -> Image:
        """Gamma correction.

        Options (the command's --name):
            gamma: above 1 lightens, below 1 darkens (0.01 to 100; required)

        Returns a new image.

        As the command writes it:
            pixvane in.png gamma 2.2 -o out.png
            pixvane in.png gamma 0.5 -o out.png
        """

    def colorize(self, hue: float = 0.0, saturation: float = 100.0) -> Image:
        """Turn the hue and scale the saturation.

        The library counts 256 hue steps a turn, so hues move in steps of about 1.4 degrees;
        saturation goes in steps of 1/128.

        Options (the command's --name):
            hue: hue turn (red 0, green 120, blue 240) (-360 to 360; default 0.0)
            saturation: saturation scale; 0 greys, 100 keeps (0 to 199; default 100.0)

        Returns a new image.

        As the command writes it:
            pixvane in.png colorize --hue 120 -o out.png
            pixvane in.png colorize --hue -60 --saturation 40 -o out.png
        """

    def gray(self) -> Image:
        """Grey by luma (also: grey).

        Written as one grey channel in PNG, JPEG and TIFF (--colorspace rgb keeps three).

        Returns a new image.

        As the command writes it:
            pixvane in.png gray -o out.png
        """

    def equalize(self) -> Image:
        """Histogram equalisation of luma, keeping colour.

        A picture of a single luma level (all black, say) is left as it is.

        Returns a new image.

        As the command writes it:
            pixvane in.png equalize -o out.png
        """

    def normalize(self) -> Image:
        """Stretch luma between the 1% levels at each end.

        A picture of a single luma level is left as it is.

        Returns a new image.

        As the command writes it:
            pixvane in.png normalize -o out.png
            pixvane in.png gray normalize sharpen 2 -o out.png
        """

    def stretch(self, mode: Literal['luma', 'rgb', 'channels'] = 'luma') -> Image:
        """Stretch levels between the darkest and the lightest.

        A picture of a single level is left as it is.

        Options (the command's --name):
            mode: luma keeps colour; rgb one range for all; channels each its own (one of 'luma', 'rgb', 'channels'; default 'luma')

        Returns a new image.

        As the command writes it:
            pixvane in.png stretch luma -o out.png
            pixvane in.png stretch channels -o out.png
        """

    def redeye(self, at: Position, size: Size) -> None:
        """Lower the red of strongly red pixels in an area.

        The area must lie inside the picture.

        Options (the command's --name):
            at: the area's top-left corner, from the picture's top-left (required)
            size: the area's size (required)

        Returns None: the image itself is changed.

        As the command writes it:
            pixvane in.png redeye --at 184,110 --size 60x50 -o out.png
        """

    def filter(self, kernel: Optional[Kernel] = None, divisor: Optional[int] = None, offset: int = 0) -> Image:
        """Convolution with a square kernel.

        The kernel is laid on the picture as written (top row over the pixels above), not mirrored;
        1x1 to 31x31. Pixels past the edges repeat the edge; results are clamped to 0..255.

        Options (the command's --name):
            kernel: weights, rows by ';', e.g. "0,-1,0;-1,5,-1;0,-1,0"
            divisor: divides each sum; 0 divides by nothing (default: the weights' sum if above 0) (-1000000 to 1000000)
            offset: added after the division (-255 to 255; default 0)

        Returns a new image.

        As the command writes it:
            pixvane in.png filter --kernel '-1,-1,-1;-1,8,-1;-1,-1,-1' --offset 128 -o out.png
            pixvane in.png filter --kernel '1,2,1;0,0,0;-1,-2,-1' --offset 128 -o out.png
            pixvane in.png filter --kernel '0,-1,0;-1,5,-1;0,-1,0' -o out.png
        """

    def blur(self, sigma: float = 1.0) -> Image:
        """Moving-average blur.

        Transparency is blurred with the colours.

        Options (the command's --name):
            sigma: window of about 5 x SIGMA pixels; 0 changes nothing (0 to 10; default 1.0)

        Returns a new image.

        As the command writes it:
            pixvane in.png blur --sigma 2 -o out.png
        """

    def sharpen(self, sigma: float = 2.0) -> Image:
        """Unsharp masking.

        Options (the command's --name):
            sigma: radius of the mask (blurred at SIGMA / 2) (0 to 20; default 2.0)

        Returns a new image.

        As the command writes it:
            pixvane in.png sharpen --sigma 3 -o out.png
        """

    def emboss(self, strength: int = 1) -> Image:
        """Grey relief of horizontal brightness steps.

        Options (the command's --name):
            strength: multiplies each step; negative turns the relief (-100 to 100; default 1)

        Returns a new image.

        As the command writes it:
            pixvane in.png emboss --strength 4 -o out.png
            pixvane in.png gray blur 1 emboss 2 resize 50% -o out.png
        """

    def mosaic(self, block: int = 8) -> Image:
        """Square blocks of their mean colour.

        Blocks start at the top-left corner.

        Options (the command's --name):
            block: block edge (1 to 2048; default 8)

        Returns a new image.

        As the command writes it:
            pixvane in.png mosaic --block 12 -o out.png
        """

    def wind(self, strength: int = 10, direction: Literal['right', 'left'] = 'right', random: bool = False) -> Image:
        """Smear every row with a fading trail.

        --random draws from the library's generator, which starts afresh for every file, so the
        same command gives the same result every time.

        Options (the command's --name):
            strength: trail length (its bound with --random) (1 to 1000; default 10)
            direction: where the trail runs (one of 'right', 'left'; default 'right')
            random: a length drawn at random for every row

        Returns a new image.

        As the command writes it:
            pixvane in.png wind --strength 24 -o out.png
            pixvane in.png wind --strength 40 --direction left --random -o out.png
        """

    def crop(self, size: Size, at: Position = (0, 0)) -> Image:
        """Cut out an area.

        Options (the command's --name):
            size: the area's size (cut at the picture's edges) (required)
            at: the area's top-left corner, from the picture's top-left (default (0, 0))

        Returns a new image.

        As the command writes it:
            pixvane in.png crop --at 150,80 --size 240x160 -o out.png
        """

    def flip(self, mode: Literal['upside-down', 'mirror'] = 'upside-down') -> Image:
        """Turn upside down, or mirror left to right.

        Options (the command's --name):
            mode: upside-down or mirror (one of 'upside-down', 'mirror'; default 'upside-down')

        Returns a new image.

        As the command writes it:
            pixvane in.png flip -o out.png
            pixvane in.png flip mirror -o out.png
        """

    def rotate(self, degrees: int = 90) -> Image:
        """Quarter turns, clockwise.

        Options (the command's --name):
            degrees: a multiple of 90; negative turns anticlockwise (-270 to 270; default 90)

        Returns a new image.

        As the command writes it:
            pixvane in.png rotate 90 -o out.png
            pixvane in.png rotate 180 -o out.png
            pixvane in.png rotate -90 -o out.png
        """

    def resize(self, size: Size, filter: Literal['box', 'triangle', 'catrom', 'mitchell', 'lanczos3', 'bilinear', 'nearest'] = 'lanczos3', linear: bool = False, pad: bool = False, crop: bool = False, background: Colour = '#000000', mode: Optional[Literal['stretch', 'fit', 'nearest']] = None, fast_decode: bool = False) -> Image:
        """Scale: fit inside a box, stretch, fill, shrink or enlarge only.

        Sizes are written as ImageMagick writes them; quote those with ! ^ > or <
        in a shell ('800x600>'). The side that follows the proportions is rounded
        to the nearest pixel, at least 1. A picture that > or < leaves as it is
        keeps its pixels unchanged. --pad and --crop centre the picture; where the
        difference is odd, the extra pixel lies on the right or at the bottom.

        Options (the command's --name):
            size: the box to fit inside, proportions kept; WxH! exactly, WxH^ to fill it; > after it only shrinks, < only enlarges; Wx or xH sets one side; N% scales both (required)
            filter: box, triangle, catrom, mitchell or lanczos3 (antialiased; transparent pictures weighted by opacity), or the exact bilinear or nearest (one of 'box', 'triangle', 'catrom', 'mitchell', 'lanczos3', 'bilinear', 'nearest'; default 'lanczos3')
            linear: filter in linear light (with the five antialiasing filters)
            pad: lay the result centred on the whole box, in --background
            crop: cut the result to the box around its centre (after WxH^)
            background: colour around the picture with --pad (default '#000000')
            mode: old spellings: stretch is WxH!, fit is --pad, nearest is --filter nearest (one of 'stretch', 'fit', 'nearest')
            fast_decode: as the first step, read JPEG and WebP reduced (1/2, 1/4, 1/8) where the result is 4x smaller or more: faster, other bytes

        Returns a new image.

        As the command writes it:
            pixvane in.png resize 256x168 -o out.png
            pixvane in.png resize 300x300 --mode fit --background '#20304a' -o out.png
            pixvane in.png resize 200x300 --pad --background '#808080' -o out.png
            pixvane in.png resize '800x600^' --crop -o out.png
            pixvane in.png resize 200% --filter nearest -o out.png
            pixvane in.png resize 200% --filter bilinear -o out.png
            pixvane in.png resize 200% --filter lanczos3 -o out.png
            pixvane in.png resize 20% --filter bilinear -o out.png
            pixvane in.png resize 20% --filter lanczos3 -o out.png
            pixvane in.png resize 20% --linear --filter mitchell -o out.png
        """

    def paste(self, image: Image, at: Position = (0, 0)) -> None:
        """Lay a picture on, covering what is under it.

        Every pixel is copied, transparency included.

        Options (the command's --name):
            image: the picture to lay on (required)
            at: where its top-left corner goes (may be negative) (default (0, 0))

        Returns None: the image itself is changed.

        As the command writes it:
            pixvane in.png paste --image badge-keyed.bmp --at 330,20 -o out.png
        """

    def colorkey(self, image: Image, key: Colour, at: Position = (0, 0)) -> None:
        """Lay a picture on, leaving out its pixels of one colour.

        A pixel is left out when its red, green and blue agree with the key's in the upper 4 bits
        (within about 16 levels).

        Options (the command's --name):
            image: the picture to lay on (required)
            key: the colour left out (required)
            at: where its top-left corner goes (may be negative) (default (0, 0))

        Returns None: the image itself is changed.

        As the command writes it:
            pixvane in.png colorkey --image badge-keyed.bmp --key '#ff00ff' --at 330,20 -o out.png
        """

    def blend(self, image: Image, at: Position = (0, 0)) -> None:
        """Lay a picture on through its transparency (alpha).

        Opaque pixels cover, transparent ones let the picture through, the rest mix; the
        picture underneath keeps its own transparency. The library divides by 256, not 255,
        so inside the overlay's rectangle levels may come out one below (255 as 254).

        Options (the command's --name):
            image: the picture to lay on, e.g. a PNG with alpha (required)
            at: where its top-left corner goes (may be negative) (default (0, 0))

        Returns None: the image itself is changed.

        As the command writes it:
            pixvane in.png blend --image badge.png --at 330,20 -o out.png
        """

    grey = gray
