import useEmblaCarousel from 'embla-carousel-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

const ADVANCE_MS = 4000;

const SLIDES = [
  {
    title: 'signin.real_time_transcription',
    text: 'signin.your_ai_powered_notetaker',
    image: '/signin/slide-live.svg',
  },
  {
    title: 'signin.one_tap_upload',
    text: 'signin.full_document_translation',
    image: '/signin/slide-upload.svg',
  },
];

export function SignInCarousel() {
  const { t } = useTranslation();
  const [viewport, embla] = useEmblaCarousel({ loop: true });
  const [selected, setSelected] = useState(0);

  useEffect(() => {
    if (!embla) return;
    const onSelect = () => setSelected(embla.selectedScrollSnap());
    embla.on('select', onSelect);
    const timer = setInterval(() => embla.scrollNext(), ADVANCE_MS);
    return () => {
      clearInterval(timer);
      embla.off('select', onSelect);
    };
  }, [embla]);

  // Slide 1 shows slide 2 and slide 2 shows slide 1.
  const other = useCallback((index: number) => embla?.scrollTo(index === 0 ? 1 : 0), [embla]);

  return (
    <div className="w-full max-w-[460px]">
      <div className="overflow-hidden" ref={viewport}>
        <div className="flex">
          {SLIDES.map((slide, index) => (
            <button
              type="button"
              key={slide.title}
              onClick={() => other(index)}
              className="flex min-w-0 flex-[0_0_100%] cursor-pointer flex-col items-center px-4 text-center"
              data-testid={`slide-${index + 1}`}
            >
              <h2 className="text-[28px] font-semibold leading-tight text-white">{t(slide.title)}</h2>
              <p className="mt-2 text-base text-blue-100">{t(slide.text)}</p>
              <img
                src={slide.image}
                alt=""
                className="mt-8 h-[260px] w-full object-contain"
                draggable={false}
              />
            </button>
          ))}
        </div>
      </div>
      <div className="mt-6 flex justify-center gap-2">
        {SLIDES.map((slide, index) => (
          <button
            type="button"
            key={slide.title}
            aria-label={`${index + 1}`}
            onClick={() => embla?.scrollTo(index)}
            className={`h-2 rounded-full transition-all ${selected === index ? 'w-6 bg-white' : 'w-2 bg-white/40'}`}
          />
        ))}
      </div>
    </div>
  );
}
