import { Loader2 } from 'lucide-react';
import { type ComponentType, lazy, type ReactNode, Suspense } from 'react';
import { createBrowserRouter, type RouteObject, useSearchParams } from 'react-router';
import { SignInPage } from '../signin/SignInPage';
import { AppLayout } from './AppLayout';
import { ErrorPage } from './ErrorPage';
import { NotFoundContent, NotFoundPage } from './NotFound';
import { FeaturePlaceholder } from './Placeholder';
import { RootLayout } from './RootLayout';

// Screens of the feature areas, loaded on demand when their route modules are present.
type AnyComponent = ComponentType<{ children?: ReactNode }>;
const featureModules = import.meta.glob<Record<string, AnyComponent | undefined>>(
  '/src/{live,records}/routes.tsx',
);

function featureScreen(area: 'live' | 'records', exportName: string, label: string): AnyComponent {
  const load = featureModules[`/src/${area}/routes.tsx`];
  const placeholder: AnyComponent = ({ children }) => children ?? <FeaturePlaceholder name={label} />;
  if (!load) return placeholder;
  return lazy(async () => ({ default: (await load())[exportName] ?? placeholder }));
}

const TranscribePage = featureScreen('live', 'TranscribePage', 'transcribe');
const LiveRecordView = featureScreen('live', 'LiveRecordView', 'live record');
const HistoryPanelLayout = featureScreen('records', 'HistoryPanelLayout', 'history');
const RecordLoadingView = featureScreen('records', 'RecordLoadingView', 'record loading');
const RecordDetailView = featureScreen('records', 'RecordDetailView', 'record detail');
const CollectionPage = featureScreen('records', 'CollectionPage', 'collection');

function Spinner() {
  return (
    <div className="flex h-full w-full items-center justify-center" data-testid="page-spinner">
      <Loader2 className="size-6 animate-spin text-blue-600" aria-hidden />
    </div>
  );
}

function Screen({ children }: { children: ReactNode }) {
  return <Suspense fallback={<Spinner />}>{children}</Suspense>;
}

/** Which record view a detail address shows. */
export function recordViewFor(parentId: string | null, state: string | null): 'live' | 'loading' | 'detail' {
  if (parentId?.includes('aitranslateweb')) return 'live';
  if (state === 'loading') return 'loading';
  return 'detail';
}

function RecordPage() {
  const [query] = useSearchParams();
  const view = recordViewFor(query.get('parent_id'), query.get('state'));
  if (view === 'live') return <LiveRecordView />;
  if (view === 'loading') return <RecordLoadingView />;
  return <RecordDetailView />;
}

function WithHistory({ children }: { children: ReactNode }) {
  return (
    <Screen>
      <HistoryPanelLayout>
        <Screen>{children}</Screen>
      </HistoryPanelLayout>
    </Screen>
  );
}

export const routes: RouteObject[] = [
  {
    path: '/',
    element: <RootLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: null },
      { path: 'signin', element: <SignInPage /> },
      {
        element: <AppLayout />,
        errorElement: <ErrorPage />,
        children: [
          {
            path: 'transcribe',
            element: (
              <WithHistory>
                <TranscribePage />
              </WithHistory>
            ),
          },
          {
            path: 'transcribe/detail',
            element: (
              <WithHistory>
                <RecordPage />
              </WithHistory>
            ),
          },
          {
            path: 'history/detail',
            element: (
              <Screen>
                <RecordPage />
              </Screen>
            ),
          },
          {
            path: 'collection',
            element: (
              <Screen>
                <CollectionPage />
              </Screen>
            ),
          },
          { path: 'transcribe/*', element: <NotFoundContent /> },
          { path: 'history/*', element: <NotFoundContent /> },
          { path: 'collection/*', element: <NotFoundContent /> },
        ],
      },
      { path: '*', element: <NotFoundPage /> },
    ],
  },
];

export function createAppRouter() {
  return createBrowserRouter(routes);
}
