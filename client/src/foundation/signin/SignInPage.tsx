import { zodResolver } from '@hookform/resolvers/zod';
import { OTPInput, type SlotProps } from 'input-otp';
import { Check, Loader2 } from 'lucide-react';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { useForm } from 'react-hook-form';
import { Trans, useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { uiLanguage } from '@/i18n';
import { Fill } from '@/i18n/Fill';
import { EventName, firebaseAnalytics, useTrackOnShow } from '../analytics';
import { login, loginWithEmail, setName } from '../api/catalogue';
import { isHost, openExternal } from '../host';
import { log } from '../log';
import { LogoMark } from '../shell/Logo';
import { takeSignedOutNotice, useUserStore } from '../user/store';
import { SignInCarousel } from './Carousel';
import { errorReason } from './errors';
import { useProviderSignIn } from './providerSignIn';
import { emailSchema, isNewAccount, isValidCode, nameSchema, redirectTarget } from './validation';

export type SignInStep = 'email' | 'code' | 'nickname';

// E-mail sign-ins name the product's web domain as their provider.
const EMAIL_PROVIDER = import.meta.env.VITE_FIREBASE_AUTH_DOMAIN;
const POLICY_URL = `${import.meta.env.VITE_WEB_SITE_ORIGIN}/policy`;

function PrimaryButton({
  disabled,
  busy,
  children,
  testId,
}: {
  disabled: boolean;
  busy?: boolean;
  children: ReactNode;
  testId: string;
}) {
  return (
    <button
      type="submit"
      disabled={disabled}
      data-testid={testId}
      className="flex h-11 w-full items-center justify-center gap-2 rounded-xl bg-blue-600 text-[15px] font-medium text-white shadow-sm transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-blue-300"
    >
      {busy && <Loader2 className="size-4 animate-spin" aria-hidden />}
      {children}
    </button>
  );
}

function FieldError({ children }: { children: ReactNode }) {
  return (
    <p className="mt-1.5 text-[13px] text-red-600" role="alert">
      {children}
    </p>
  );
}

function GoogleMark() {
  return (
    <svg viewBox="0 0 48 48" className="size-5" aria-hidden>
      <path
        fill="#FFC107"
        d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.9 1.2 8 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z"
      />
      <path
        fill="#FF3D00"
        d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.9 1.2 8 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z"
      />
      <path
        fill="#4CAF50"
        d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-8l-6.5 5C9.5 39.6 16.2 44 24 44z"
      />
      <path
        fill="#1976D2"
        d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C36.9 39.2 44 34 44 24c0-1.3-.1-2.4-.4-3.5z"
      />
    </svg>
  );
}

function AppleMark() {
  return (
    <svg viewBox="0 0 24 24" className="size-5" aria-hidden fill="currentColor">
      <path d="M16.37 12.78c-.02-2.2 1.8-3.26 1.88-3.31-1.03-1.5-2.62-1.7-3.18-1.72-1.35-.14-2.64.8-3.33.8-.69 0-1.74-.78-2.87-.76-1.47.02-2.84.86-3.6 2.18-1.54 2.66-.39 6.6 1.1 8.76.73 1.06 1.6 2.24 2.74 2.2 1.1-.04 1.52-.71 2.85-.71 1.33 0 1.7.71 2.87.69 1.19-.02 1.94-1.08 2.66-2.14.84-1.23 1.18-2.42 1.2-2.48-.03-.01-2.3-.88-2.32-3.5zM14.2 6.3c.6-.74 1.02-1.75.9-2.77-.88.04-1.94.59-2.57 1.32-.56.65-1.06 1.69-.93 2.69.98.08 1.98-.5 2.6-1.24z" />
    </svg>
  );
}

function ProviderButton({
  onClick,
  disabled,
  busy,
  children,
  testId,
}: {
  onClick: () => void;
  disabled: boolean;
  busy: boolean;
  children: ReactNode;
  testId: string;
}) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      data-testid={testId}
      className="flex h-11 w-full items-center justify-center gap-3 rounded-xl border border-slate-300 bg-white text-[15px] font-medium text-slate-800 transition-colors hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-60"
    >
      {busy ? (
        <Loader2 className="size-5 animate-spin text-slate-500" aria-label={t('a11y.busy')} />
      ) : (
        children
      )}
    </button>
  );
}

function Title({ children }: { children: ReactNode }) {
  return (
    <h1 className="text-[26px] font-semibold leading-tight tracking-tight text-slate-900">{children}</h1>
  );
}

function EmailStep({ onSent, onSignedIn }: { onSent: (email: string) => void; onSignedIn: () => void }) {
  const { t } = useTranslation();
  const { busy, start } = useProviderSignIn(true, onSignedIn);
  const [consentError, setConsentError] = useState(false);
  const form = useForm({
    resolver: zodResolver(emailSchema),
    mode: 'onChange',
    defaultValues: { email: '', consent: true },
  });
  const consent = form.watch('consent');
  const email = form.watch('email');
  const emailInvalid = !!form.formState.errors.email;
  useTrackOnShow(EventName.LOGIN_DETAIL_ENTER);

  const submit = form.handleSubmit(async (values) => {
    if (!values.consent) {
      toast('Please read and agree our Privacy Policy');
      setConsentError(true);
      return;
    }
    try {
      const reply = await loginWithEmail({ email: values.email, language: uiLanguage() });
      if (reply?.status === 0) {
        firebaseAnalytics.track(EventName.DL_LOGIN_CLICK_SUCCESS);
        onSent(values.email);
      } else {
        firebaseAnalytics.track(EventName.DL_LOGIN_CLICK_FAIL, { reason: String(reply?.msg ?? '') });
      }
    } catch (error) {
      log.error('sending the sign-in code failed:', errorReason(error));
    }
  });

  return (
    <form onSubmit={submit} noValidate className="flex flex-col">
      <Title>{t('signin.heavy_helpful_otter_drip')}</Title>
      <div className="mt-8 flex flex-col gap-3">
        <ProviderButton
          testId="google-sign-in"
          onClick={() => void start('google')}
          disabled={busy}
          busy={busy}
        >
          <GoogleMark />
          {t('index.googleSign')}
        </ProviderButton>
        <ProviderButton
          testId="apple-sign-in"
          onClick={() => void start('apple')}
          disabled={busy}
          busy={busy}
        >
          <AppleMark />
          {t('signin.patchy_witty_mammoth_dance')}
        </ProviderButton>
      </div>
      <div className="my-6 flex items-center gap-3 text-xs font-medium uppercase text-slate-400">
        <span className="h-px flex-1 bg-slate-200" />
        {t('signin.strong_gray_wasp_mop')}
        <span className="h-px flex-1 bg-slate-200" />
      </div>
      <input
        type="email"
        autoComplete="email"
        data-testid="email-input"
        placeholder={t('signin.salty_elegant_vole_amuse')}
        aria-invalid={emailInvalid}
        {...form.register('email')}
        className={`h-11 w-full rounded-xl border bg-white px-4 text-[15px] text-slate-900 outline-none transition-shadow placeholder:text-slate-400 focus:ring-4 ${
          emailInvalid
            ? 'border-red-500 focus:ring-red-100'
            : 'border-slate-300 focus:border-blue-500 focus:ring-blue-100'
        }`}
      />
      {emailInvalid && <FieldError>{t('signin.ago_true_jurgen_glow')}</FieldError>}
      <div className="mt-5">
        <PrimaryButton
          testId="email-continue"
          disabled={!form.formState.isValid || !email || form.formState.isSubmitting}
          busy={form.formState.isSubmitting}
        >
          {t('signin.mushy_cuddly_bumblebee_read')}
        </PrimaryButton>
      </div>
      <div
        className={`mt-5 flex items-start gap-2.5 text-[13px] leading-5 ${consentError ? 'text-red-600' : 'text-slate-500'}`}
      >
        {/* biome-ignore lint/a11y/useSemanticElements: a styled mark that toggles, with checkbox semantics */}
        <button
          type="button"
          role="checkbox"
          aria-checked={consent}
          aria-labelledby="consent-text"
          aria-invalid={consentError}
          data-testid="consent"
          onClick={() => {
            const next = !consent;
            form.setValue('consent', next);
            if (next) setConsentError(false);
          }}
          className={`mt-0.5 flex size-4 shrink-0 items-center justify-center rounded border transition-colors ${
            consent
              ? 'border-blue-600 bg-blue-600 text-white'
              : consentError
                ? 'border-red-500 bg-white'
                : 'border-slate-400 bg-white'
          }`}
        >
          {consent && <Check className="size-3" strokeWidth={3} aria-hidden />}
        </button>
        <span id="consent-text">
          <Trans
            i18nKey="signin.witty_ideal_felix_glow"
            components={{
              a: (
                // biome-ignore lint/a11y/useAnchorContent: the catalogue text supplies the content
                <a
                  href={POLICY_URL}
                  target="_blank"
                  rel="noreferrer"
                  onClick={(event) => {
                    if (!isHost()) return;
                    event.preventDefault();
                    void openExternal(POLICY_URL).catch((error) => log.error('open policy failed:', error));
                  }}
                  className="font-medium text-blue-600 hover:underline"
                />
              ),
            }}
          />
        </span>
      </div>
    </form>
  );
}

function Slot({ char, isActive, hasFakeCaret, invalid }: SlotProps & { invalid: boolean }) {
  return (
    <div
      className={`relative flex h-14 w-12 items-center justify-center rounded-xl border text-2xl font-semibold text-slate-900 transition-all ${
        invalid ? 'border-red-500' : isActive ? 'border-blue-500 ring-4 ring-blue-100' : 'border-slate-300'
      }`}
    >
      {char}
      {hasFakeCaret && <span className="absolute h-6 w-px animate-pulse bg-slate-900" />}
    </div>
  );
}

function CodeStep({ email, onDone }: { email: string; onDone: (isNew: boolean) => void }) {
  const { t } = useTranslation();
  const [code, setCode] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [invalid, setInvalid] = useState(false);
  useTrackOnShow(EventName.DL_EMAIL_CODE_ENTER);

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    if (!isValidCode(code) || submitting) return;
    setSubmitting(true);
    try {
      const user = await login({ client: 'web', authCode: code, fullName: email, provider: EMAIL_PROVIDER });
      if (!user || typeof user !== 'object') throw new Error('empty sign-in reply');
      useUserStore.getState().setUser(user);
      firebaseAnalytics.track(EventName.DL_LOGIN_EMAIL_SUCCESS);
      onDone(isNewAccount(user.createTime));
    } catch (error) {
      firebaseAnalytics.track(EventName.DL_LOGIN_EMAIL_FAIL, { reason: errorReason(error) });
      setInvalid(true);
      setSubmitting(false);
    }
  };

  return (
    <form onSubmit={submit} className="flex flex-col">
      <Title>{t('signin.crazy_just_mouse_cure')}</Title>
      <p className="mt-3 text-[15px] leading-6 text-slate-600">
        <Trans
          i18nKey="signin.formal_helpful_cat_transform"
          components={{ email: <Fill value={email} className="font-medium text-slate-900" /> }}
        />
      </p>
      <div className="mt-8">
        <OTPInput
          maxLength={6}
          value={code}
          autoFocus
          data-testid="code-input"
          aria-label={t('signin.crazy_just_mouse_cure')}
          onChange={(value) => {
            setCode(value);
            setInvalid(false);
          }}
          containerClassName="flex justify-between gap-2"
          render={({ slots }) => (
            <>
              {slots.map((slot, i) => (
                // biome-ignore lint/suspicious/noArrayIndexKey: the six boxes are fixed
                <Slot key={i} {...slot} invalid={invalid} />
              ))}
            </>
          )}
        />
        {invalid && <FieldError>{t('signin.tiny_equal_jellyfish_aim')}</FieldError>}
      </div>
      <div className="mt-6">
        <PrimaryButton testId="code-continue" disabled={!isValidCode(code) || submitting} busy={submitting}>
          {t('signin.mushy_cuddly_bumblebee_read')}
        </PrimaryButton>
      </div>
    </form>
  );
}

function NameStep({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const form = useForm({ resolver: zodResolver(nameSchema), mode: 'onChange', defaultValues: { name: '' } });
  const nameInvalid = !!form.formState.errors.name;
  useTrackOnShow(EventName.DL_NAME_ENTER);

  const submit = form.handleSubmit(async ({ name }) => {
    const user = useUserStore.getState().user;
    try {
      if (!user?.uid || !user.token) throw new Error('not signed in');
      await setName({ uid: user.uid, name, token: user.token });
      // A 401 signs out and reloads "/signin"; the call then completes without a value, which is
      // no success.
      if (!useUserStore.getState().user) throw new Error('signed out while storing the name');
      firebaseAnalytics.track(EventName.DL_NAME_CREAT_SUCCESS);
      onDone();
    } catch (error) {
      firebaseAnalytics.track(EventName.DL_NAME_CREAT_FAIL, { reason: errorReason(error) });
    }
  });

  return (
    <form onSubmit={submit} noValidate className="flex flex-col">
      <Title>{t('signin.male_brave_yak_hack')}</Title>
      <p className="mt-3 text-[15px] text-slate-600">{t('signin.red_funny_lamb_foster')}</p>
      <input
        type="text"
        autoComplete="name"
        data-testid="name-input"
        placeholder={t('signin.frail_sound_bumblebee_file')}
        aria-invalid={nameInvalid}
        {...form.register('name')}
        className={`mt-8 h-11 w-full rounded-xl border bg-white px-4 text-[15px] text-slate-900 outline-none placeholder:text-slate-400 focus:ring-4 ${
          nameInvalid
            ? 'border-red-500 focus:ring-red-100'
            : 'border-slate-300 focus:border-blue-500 focus:ring-blue-100'
        }`}
      />
      {nameInvalid && <FieldError>{t('signin.clean_simple_weasel_pat')}</FieldError>}
      <div className="mt-6">
        <PrimaryButton
          testId="name-continue"
          disabled={!form.formState.isValid || form.formState.isSubmitting}
          busy={form.formState.isSubmitting}
        >
          {t('signin.kind_petty_blackbird_feel')}
        </PrimaryButton>
      </div>
    </form>
  );
}

// Read once per page load: the notice is removed from storage as it is read, and a strict-mode
// second render must still show it.
let loadedNotice: ReturnType<typeof takeSignedOutNotice> = null;
const readNotice = () => {
  loadedNotice ??= takeSignedOutNotice();
  return loadedNotice;
};

/** After an expired sign-in: why the user is here, and what was under way when it happened. */
function SignedOutNotice() {
  const { t } = useTranslation();
  const [notice] = useState(readNotice);
  if (!notice) return null;
  return (
    <div
      role="alert"
      data-testid="signed-out-notice"
      className="mb-6 rounded-lg border border-amber-200 bg-amber-50 p-3 text-sm text-amber-900"
    >
      <p className="font-medium">{t('common.session_expired')}</p>
      {notice.interrupted.length > 0 && (
        <>
          <p className="mt-1">{t('common.session_expired_interrupted')}</p>
          <ul className="mt-1 list-disc pl-5">
            {notice.interrupted.map((what) => (
              <li key={what}>{what}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function SignInPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { search } = useLocation();
  const [step, setStep] = useState<SignInStep>('email');
  const [email, setEmail] = useState('');
  const uid = useUserStore((s) => s.user?.uid);
  // Set once this page itself leaves after a sign-in, so the signed-in check below does not
  // override the redirect target.
  const leaving = useRef(false);

  // Already signed in: nothing to do here.
  useEffect(() => {
    if (step === 'email' && uid != null && uid !== '' && !leaving.current)
      navigate('/transcribe', { replace: true });
  }, [step, uid, navigate]);

  const target = redirectTarget(search);
  const leave = (to: string) => {
    leaving.current = true;
    navigate(to, { replace: true });
  };

  return (
    <div
      className="flex h-screen w-screen overflow-hidden bg-white"
      data-testid="signin-page"
      data-step={step}
    >
      <section className="relative hidden w-1/2 flex-col overflow-hidden bg-blue-700 md:flex">
        <img
          src="/signin/background.svg"
          alt=""
          className="absolute inset-0 h-full w-full object-cover"
          draggable={false}
        />
        <div className="relative z-10 flex items-center gap-3 p-8">
          <LogoMark size={46} className="rounded-full shadow-lg ring-2 ring-white/30" />
          <span className="text-2xl font-semibold tracking-tight text-white">{t('common.lexora')}</span>
        </div>
        <div className="relative z-10 flex flex-1 items-center justify-center px-10 pb-16">
          <SignInCarousel />
        </div>
      </section>
      <section className="flex w-full items-center justify-center overflow-y-auto px-8 md:w-1/2">
        <div className="w-full max-w-[400px] py-12">
          <SignedOutNotice />
          {step === 'email' && (
            <EmailStep
              onSent={(address) => {
                setEmail(address);
                setStep('code');
              }}
              onSignedIn={() => leave(target)}
            />
          )}
          {step === 'code' && (
            <CodeStep email={email} onDone={(isNew) => (isNew ? setStep('nickname') : leave(target))} />
          )}
          {step === 'nickname' && <NameStep onDone={() => leave('/transcribe')} />}
        </div>
      </section>
    </div>
  );
}
